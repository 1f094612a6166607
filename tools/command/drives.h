// Drives and folders as the commands name them, and DOS's messages for names that lead nowhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dos/names.h"

namespace command {

// The DOS name of host folder `folder` on `drive` ("C:\ZENTIS"); the drive's root when the folder
// does not lie on it.
std::string dosFolderName(char drive, const std::filesystem::path& folder);

// Prints DOS's message for a name that did not resolve to anything usable ("Not ready reading
// drive A", "Invalid drive specification", ...) and returns true when the name lies on a drive
// letter that has no folder or holds a character no name can.
bool reportBadName(std::string_view dosName, const dos::Resolved& r);
bool reportBadDrive(std::string_view dosName);

}  // namespace command
