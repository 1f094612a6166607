// Whether the terminal that TERM names can show the screens: the screens are drawn by placing the
// cursor, so the terminal's description must exist and hold cursor addressing. A dumb or printing
// terminal would show them as a stream of characters.
#pragma once

#include <string>

namespace zentis {

// Empty when the terminal can show the screens; otherwise the message that says why not and what
// is needed, in lines that fit an 80-column terminal. Changes nothing on the terminal.
std::string terminalTypeProblem();

}  // namespace zentis
