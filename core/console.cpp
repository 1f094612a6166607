// The console operations that wait: for keys, for the clock, for the end of the program. Each one
// shows the screen first, so whatever a screen drew appears in one go when it stops to wait.
// Also the one reading of a key as a menu letter.
#include "core/console.h"

#include "dos/names.h"

namespace zentis {

char keys::letter(const Key& key) {
    return key.size() == 1 ? dos::upperChar(key[0]) : 0;
}

void Console::present() {
    backend_.present(screen_);
}

Key Console::pollKey() {
    present();
    return backend_.readKey(0);
}

Key Console::nextKey() {
    present();
    return backend_.readKey(-1);
}

// Typed characters are echoed through the print rules, so a long input wraps like any output.
// Backspace blanks the last character in the current pair and steps the cursor back onto it.
std::string Console::readLine() {
    std::string text;
    for (;;) {
        const Key key = nextKey();
        if (key.empty() || key[0] == '\0') {
            continue;  // extended keys take no part in a typed line
        }
        const char ch = key[0];
        if (ch == '\r') {
            return text;
        }
        if (ch == '\b' || ch == '\x7f') {
            if (text.empty()) {
                continue;
            }
            text.pop_back();
            Cursor c = screen_.cursor();
            // A deferred wrap leaves the cursor on the character just typed, not after it.
            if (!screen_.wrapPending()) {
                if (c.col > 1) {
                    --c.col;
                } else if (c.row > 1) {
                    --c.row;
                    c.col = kCols;
                }
            }
            screen_.position(c.row, c.col);
            screen_.print(" ");
            screen_.position(c.row, c.col);
            continue;
        }
        if (static_cast<unsigned char>(ch) < 32) {
            continue;
        }
        text += ch;
        screen_.print(std::string_view(&ch, 1));
    }
}

void Console::waitTickChange(long reading) {
    present();
    backend_.waitTickChange(reading);
}

void Console::endProgram() {
    present();
    throw ProgramEnd{};
}

void shortPause(Console& console) {
    for (int i = 0; i < 6; ++i) {
        const long t = console.ticks();
        console.waitTickChange(t);
    }
}

void waitForKey(Console& console) {
    console.nextKey();
}

}  // namespace zentis
