// Text a program of the working folder shows or writes from outside (a file name from the disk, a
// setting's value, a daemon's answer) may hold any byte, and goes to a terminal (where a control
// code acts: ESC starts a sequence, BEL rings) and into a DOS text report. So every line passes
// one function that makes it safe: the C0 and C1 controls, DEL, the bidirectional controls (which
// make a name read in another order than it is) and bytes that are not UTF-8 become '?'. Lines
// are cut by columns, at character boundaries, never in the middle of a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dos {

// `s` made safe for the screen and the report. Safe text comes back unchanged.
std::string printable(std::string_view s);

// The columns safe text takes on the screen (wide characters two, combining marks none).
size_t columns(std::string_view safe);
// The head of safe text that fits `width` columns.
std::string firstColumns(std::string_view safe, size_t width);
// The tail of safe text that fits `width` columns.
std::string lastColumns(std::string_view safe, size_t width);

}  // namespace dos
