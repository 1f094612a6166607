// The real screen and keyboard: the program's 80 x 25 DOS screen shown in the Linux terminal it
// was started from, through ncursesw. The drawing is CursesPresenter's, the keys are decoded by
// key_decoder, the clock is dos_clock's; this class holds them together with the terminal's set-up.
//
// The terminal is put in raw mode, so Ctrl-C, Ctrl-Z and the like arrive as keys, as they would on
// DOS. When the program ends - normally or by a signal - the terminal is given back sane, and on a
// normal end the last screen is left readable on the terminal's ordinary screen with the cursor
// where the program left it, so the shell prompt follows the program's last output. While the
// terminal is too small for the screen (the presenter shows a note in its place), every key is
// read and dropped: nothing the user cannot see may act on it.
#pragma once

#include <memory>
#include <string>

#include "core/console.h"
#include "platform/curses_presenter.h"
// The program that opens the terminal also sets the handlers that give it back sane.
#include "platform/fatal_signals.h"

namespace zentis {

class TerminalBackend : public Backend {
  public:
    // Takes over the terminal on standard input and output. Returns null, with a message in
    // `error`, when they are not a terminal, when the terminal's description (TERM) is missing or
    // cannot place the cursor, or when the terminal cannot be set up; the terminal is then left
    // as it was.
    static std::unique_ptr<TerminalBackend> open(std::string& error);
    ~TerminalBackend() override;
    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;

    void present(const ScreenModel& screen) override;
    Key readKey(int timeoutMs) override;
    int inputFd() const override;
    int redrawFd() const override;
    long ticks() override;
    void waitTickChange(long reading) override;
    std::string date() override;
    void bell() override;

    // Gives the terminal back and leaves the last screen on it. Safe to call more than once.
    void close();

  private:
    TerminalBackend() = default;
    bool setUp(std::string& error);

    void* curses_ = nullptr;  // the curses SCREEN of this terminal
    bool open_ = false;
    CursesPresenter presenter_;
};

}  // namespace zentis
