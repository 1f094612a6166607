// DOS's messages for the results of a lookup.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dos/names.h"

namespace dos::host {

// What DOS says when a name does not lead to a file: "File not found - NAME", "Path not found -
// NAME", "Not ready reading drive A", "Invalid drive specification", "Invalid file name - NAME".
// A very long name is cut, so a message stays one screen line or two.
std::string lookupMessage(Lookup status, std::string_view dosName, char drive = 0);
// A name cut to `max` bytes for a message, with "..." where it was cut.
std::string shortName(std::string_view name, size_t max = 200);

}  // namespace dos::host
