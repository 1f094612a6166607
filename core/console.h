// The text console and keyboard, as every screen of the program sees it.
//
// Screens draw with a handful of DOS console operations and read single key presses. The console
// owns the screen model and a backend: the real terminal (terminal_backend.h) or the headless one
// used by the tests (headless_backend.h). The screen is shown on the backend whenever the program
// waits - for a key, for the clock, for a command - so a screen is drawn in one go.
//
// Keys are texts: one character for an ordinary key (Enter 13, Esc 27, Backspace 8), or character 0
// followed by the scan code for an extended key (up 72, down 80, left 75, right 77, Home 71, End
// 79, PgUp 73, PgDn 81, Ins 82, Del 83, F1-F10 59-68).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/screen.h"

namespace zentis {

using Key = std::string;

namespace keys {
inline const Key kEnter = "\r";
inline const Key kEsc = "\x1b";
inline const Key kBackspace = "\b";
inline Key extended(int scanCode) {
    return Key{'\0', static_cast<char>(scanCode)};
}
inline const Key kUp = extended(72);
inline const Key kDown = extended(80);
inline const Key kLeft = extended(75);
inline const Key kRight = extended(77);
inline const Key kHome = extended(71);
inline const Key kEnd = extended(79);
inline const Key kPgUp = extended(73);
inline const Key kPgDn = extended(81);
inline const Key kIns = extended(82);
inline const Key kDel = extended(83);
inline Key function(int n) {
    return extended(58 + n);
}  // F1 = 59 ... F10 = 68

// The letter or digit a key chooses in a menu, in upper case (menus take both cases); 0 for an
// extended key or a text of more than one character, which never choose anything.
char letter(const Key& key);
}  // namespace keys

// Thrown by Console::endProgram; the dispatcher lets it end the run.
struct ProgramEnd {};

// What the console needs from the place it is shown on.
class Backend {
  public:
    virtual ~Backend() = default;
    // Shows the model (only what changed need be sent).
    virtual void present(const ScreenModel& screen) = 0;
    // The next key, waiting at most `timeoutMs` milliseconds (-1: wait as long as it takes, using
    // no CPU). Returns an empty key when none arrived in time. Keys typed ahead are kept in order.
    virtual Key readKey(int timeoutMs) = 0;
    // File descriptor that becomes readable when a key may be waiting, or -1 when there is none
    // (headless). Lets the command runner wait for the child and the keyboard at once.
    virtual int inputFd() const = 0;
    // File descriptor that becomes readable when the screen must be shown again (the terminal
    // changed size), or -1; present() then redraws it. Lets a silent command's screen follow a
    // resize at once.
    virtual int redrawFd() const { return -1; }
    // Tick clock: changes about 18.2 times a second.
    virtual long ticks() = 0;
    // Waits, without spinning, until ticks() differs from `reading`.
    virtual void waitTickChange(long reading) = 0;
    // Today's date, "mm-dd-yyyy".
    virtual std::string date() = 0;
    virtual void bell() = 0;
};

class Console {
  public:
    explicit Console(Backend& backend) : backend_(backend) {}

    void setColour(int fg, int bg) { screen_.setColour(fg, bg); }
    void clearScreen() { screen_.clear(); }
    void positionCursor(int row, int col) { screen_.position(row, col); }
    void print(std::string_view text) { screen_.print(text); }
    void printLine(std::string_view text = {}) { screen_.printLine(text); }
    void printNumber(long n) { screen_.printNumber(n); }

    // Returns at once: the waiting key, or an empty text when none is waiting.
    Key pollKey();
    // Waits for the next key (no CPU is used while waiting) and returns it.
    Key nextKey();
    // Reads a line typed by the user, echoed at the cursor in the current pair; Backspace edits,
    // Enter ends it. The text is returned without the Enter.
    std::string readLine();
    void bell() { backend_.bell(); }
    long ticks() { return backend_.ticks(); }
    void waitTickChange(long reading);
    std::string systemDate() { return backend_.date(); }
    // Ends the program, leaving the screen as it stands.
    [[noreturn]] void endProgram();

    // Shows the screen on the backend now.
    void present();

    ScreenModel& screen() { return screen_; }
    const ScreenModel& screen() const { return screen_; }
    Backend& backend() { return backend_; }

  private:
    Backend& backend_;
    ScreenModel screen_;
};

// Waits for six changes of the tick clock (about a third of a second). Reads no keys.
void shortPause(Console& console);
// Waits for any key and discards it. Keys already waiting are not flushed first.
void waitForKey(Console& console);

}  // namespace zentis
