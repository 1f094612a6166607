// What the program learns about a zip archive before it lets UNZIP extract from it.
//
// A DAT archive comes from a server the program does not control. Before anything is extracted
// the program reads the archive's directory, to choose the entries it lets UNZIP write, and reads
// those entries back in full, so that a damaged or truncated download is never extracted over
// the DAT files that work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentis {

struct ZipEntry {
    std::string name;  // as stored, folders joined by '/'
    // A plain file: not a folder, not a symbolic link, not a device or pipe.
    bool regularFile = false;
    std::uint64_t size = 0;  // uncompressed
    std::uint32_t crc = 0;   // CRC-32 of the uncompressed bytes
};

// The entries of the archive named by the DOS name, in archive order; nullopt when it cannot be
// opened or its directory is not sound.
std::optional<std::vector<ZipEntry>> listZipArchive(std::string_view dosName);

// Reads each named entry in full; true when every one is there, needs no password and its
// checksum matches what it holds.
bool zipEntriesIntact(std::string_view dosName, const std::vector<std::string>& names);

// True when the file named by the DOS name holds exactly `size` bytes with this CRC-32: what
// UNZIP wrote for an entry, checked afterwards.
bool fileHolds(std::string_view dosName, std::uint64_t size, std::uint32_t crc);

}  // namespace zentis
