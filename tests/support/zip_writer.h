// The one zip writer of the tests: archives made to measure, entry by entry, with what a real
// archiver would refuse to write (names that climb out, absolute names, links, sizes that lie, the
// attributes of another system), stored or deflated with zlib. CRC-32 comes from zlib as well.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zentis::testing {

struct ZipMember {
    std::string name;
    std::string data;        // for a link: its target
    bool link = false;       // a Unix symbolic link entry
    bool directory = false;  // a folder entry (name ends with '/')
    std::uint32_t mode = 0;  // Unix type and permission bits instead of the default ones
    // The size the central directory declares instead of the data's (a zip64 field when it
    // does not fit 32 bits); 0: the data's.
    std::uint64_t declared = 0;
    std::uint16_t flags = 0;       // general purpose bits (1: encrypted)
    bool deflate = false;          // compressed (a file's data only) rather than stored
    unsigned system = 3;           // the system that made the entry (3: Unix)
    std::uint16_t dosTime = 0;     // last written: DOS time (2 s steps) and date (from 1980)
    std::uint16_t dosDate = 0x21;  // 1-1-1980
};

std::uint32_t crc32(const std::string& data);

// The bytes of an archive holding `entries` exactly as given, in that order.
std::string zipBytes(const std::vector<ZipMember>& entries);
// The same entries with every file's data deflated.
std::string deflatedZipBytes(std::vector<ZipMember> entries);

// Writes the named members of an archive made here into `folder`, as UNZIP would.
void extractZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                const std::vector<std::string>& names);
// The same bytes with one byte of the first member's data changed, the archive's directory left
// sound.
std::string withDamagedData(std::string archive);

}  // namespace zentis::testing
