// The real screen and keyboard: the program's 80 x 25 DOS screen shown in the Linux terminal it
// was started from, through ncursesw.
//
// The terminal is put in raw mode, so Ctrl-C, Ctrl-Z and the like arrive as keys, as they would on
// DOS. When the program ends - normally or by a signal - the terminal is given back sane, and on a
// normal end the last screen is left readable on the terminal's ordinary screen with the cursor
// where the program left it, so the shell prompt follows the program's last output.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/console.h"

namespace zentis {

class TerminalBackend : public Backend {
  public:
    // Takes over the terminal on standard input and output. Returns null, with a message in
    // `error`, when they are not a terminal or the terminal cannot be set up.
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
    // Redraws after a change of the terminal's size: the whole grid, or the enlarge note.
    void handleResize();
    void drawAll();
    void drawCell(int row, int col, const Cell& cell);
    void drawTooSmall();
    void placeCursor(Cursor cursor);
    int attributesFor(Pair pair, bool& bold);
    // Writes the last screen to the terminal with plain escape sequences, after curses has left.
    void writeFinalScreen() const;

    void* curses_ = nullptr;  // the curses SCREEN of this terminal
    bool open_ = false;
    bool tooSmall_ = false;
    bool haveFrame_ = false;      // a frame was presented since the last full redraw
    bool everPresented_ = false;  // there is a last screen to leave behind
    bool brightColours_ = false;  // 16 colours: DOS 8-15 on ANSI 8-15
    bool colourPairs_ = false;    // the terminal has colour pairs to use
    std::array<std::array<short, 8>, 16> pairNumbers_{};  // DOS fg x bg -> curses pair, 0: none yet
    int nextPair_ = 1;
    std::array<std::array<Cell, kCols>, kRows> shadow_{};  // what the terminal shows now
    std::array<std::array<Cell, kCols>, kRows> last_{};    // the last presented model
    Cursor lastCursor_{};
    std::uint64_t lastVersion_ = 0;
};

// Saves the terminal state and sets handlers for the ending and crash signals (SIGTERM, SIGHUP,
// SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): each restores the terminal, calls the
// hook and then dies of the signal as it would have. SIGTSTP is ignored (Ctrl-Z is a key here).
void installSignalHandlers();
// A function the signal handler calls before the program dies (e.g. to end a running command).
// It runs inside a signal handler, so it may only do async-signal-safe things.
void setSignalHook(void (*hook)());

}  // namespace zentis
