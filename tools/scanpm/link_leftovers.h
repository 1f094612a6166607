// The private link folders (scanpm-dat-XXXXXX in the temporary folder, or where that takes none
// in the user's runtime folder or home) of scanners that were killed while they loaded a DAT set.
// Each running scanner holds its own folder locked (flock) from the moment it makes it; a folder
// nobody holds, that has stood a while, that belongs to this user and holds nothing but links is a
// leftover, and the next scanner removes it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace scanpm {

inline constexpr const char* kLinkFolderPrefix = "scanpm-dat-";

// Locks the link folder `fd` for as long as the handle stays open; false when it cannot be.
bool holdLinkFolder(int fd);

// Removes the abandoned link folders in `parent`; returns their names.
std::vector<std::string> removeAbandonedLinkFolders(const std::filesystem::path& parent);

}  // namespace scanpm
