// What the program learns about a zip archive before it lets UNZIP extract from it.
//
// A DAT archive comes from a server the program does not control. Before anything is extracted
// the program reads the archive's directory, to choose the entries it lets UNZIP write, and reads
// those entries back in full, so that a damaged or truncated download is never extracted over
// the DAT files that work.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentis {

struct ZipEntry {
    std::string name;  // as stored, folders joined by '/'
    // A plain file: not a folder, not a symbolic link, not a device or pipe.
    bool regularFile = false;
};

// The entries of the archive named by the DOS name, in archive order; nullopt when it cannot be
// opened or its directory is not sound.
std::optional<std::vector<ZipEntry>> listZipArchive(std::string_view dosName);

// Reads each named entry in full; true when every one is there, needs no password and its
// checksum matches what it holds.
bool zipEntriesIntact(std::string_view dosName, const std::vector<std::string>& names);

}  // namespace zentis
