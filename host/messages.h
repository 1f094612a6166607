// DOS's messages for the results of a lookup, of a file's or of a command's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dos/names.h"

namespace dos::host {

// What DOS says when a command line names no command, program or batch file that can be found:
// the interpreter's words, which the program's own command runner shows too.
inline constexpr std::string_view kBadCommand = "Bad command or file name";

// What DOS says when a name does not lead to a file: "File not found - NAME", "Path not found -
// NAME", "Not ready reading drive A", "Invalid drive specification", "Invalid file name - NAME".
// A very long name is cut, so a message stays one screen line or two.
std::string lookupMessage(Lookup status, std::string_view dosName, char drive = 0);
// A name cut to `max` bytes for a message, with "..." where it was cut.
std::string shortName(std::string_view name, size_t max = 200);

}  // namespace dos::host
