// The terminal's description, looked up before curses takes the terminal (see terminal_type.h).
//
// The description is read with setupterm and freed again at once; curses reads it anew when it
// starts. term.h defines a macro for every capability name (lines, columns, bell, ...), so this
// file is kept out of the unity files of its library.
#include "platform/terminal_type.h"

#include <unistd.h>

#include <cstdlib>

// clang-format off
#include <curses.h>
#include <term.h>
// clang-format on

namespace zentis {

namespace {

constexpr const char* kTerminalNeeded =
    "\nThe program needs a terminal of at least 80 x 25 with cursor addressing, such as\n"
    "xterm or linux: start it in one, with TERM naming its type (TERM=xterm, say).";

}  // namespace

std::string terminalTypeProblem() {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        return std::string("zentis: TERM is not set: the type of this terminal is not known.") +
               kTerminalNeeded;
    }
    const std::string type = "the terminal type TERM=" + std::string(term);
    int status = 0;
    if (setupterm(term, STDOUT_FILENO, &status) != OK) {
        return "zentis: " + type + " has no description on this system." + kTerminalNeeded;
    }
    char cursorAddress[] = "cup";
    const char* cup = tigetstr(cursorAddress);
    const bool placesCursor = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    if (!placesCursor) {
        return "zentis: " + type + " cannot place the cursor." + kTerminalNeeded;
    }
    return {};
}

}  // namespace zentis
