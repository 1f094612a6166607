// The table of contents of a zip archive, read by UNZIP.EXE itself before anything is extracted.
//
// An archive says at its end, in its central directory, what it holds: each entry's name, how
// large it is once extracted, whether it is encrypted, and what the system that made it called it
// (a file, a folder, a link, and its permission bits). UNZIP reads that table first, so it can
// refuse an encrypted archive, an entry larger than DAT_SIZE_LIMIT and a set that does not fit
// the disk before the system's unzip writes one byte, and then holds unzip to the sizes it read:
// an entry that yields more than it declared is a damaged or hostile archive. Archives larger
// than 4 GB (zip64) are read too. Nothing here trusts a field: every offset and length is checked
// against the archive's size, and a table that does not hold together is an error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unzipadapter {

struct ZipEntry {
    std::string name;              // as stored, '/' between folders
    std::uint64_t size = 0;        // declared size once extracted
    std::uint16_t method = 0;      // 0 stored, 8 deflated, ...
    std::uint16_t flags = 0;       // general purpose bits
    std::uint8_t madeBy = 0;       // the system that made it (3: Unix)
    std::uint32_t attributes = 0;  // external attributes (Unix mode in the high half)
    std::uint16_t dosTime = 0;     // last written, as DOS keeps it: local time in 2 s steps
    std::uint16_t dosDate = 0;     // and the date, years from 1980

    bool encrypted() const { return (flags & 0x41u) != 0; }  // traditional or strong encryption
    // The Unix permission and type bits, when the archive was made on Unix; 0 otherwise.
    std::uint32_t unixMode() const { return madeBy == 3 ? attributes >> 16 : 0; }
    bool isLink() const { return (unixMode() & 0170000u) == 0120000u; }
    bool isFolder() const {
        return (!name.empty() && name.back() == '/') || (unixMode() & 0170000u) == 0040000u ||
               (madeBy != 3 && (attributes & 0x10u) != 0);
    }
};

// Reads `size` bytes at `offset` of the archive into `out`; false when it cannot.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t size, std::string& out)>;

// The entries of an archive of `fileSize` bytes, in the order of its central directory; nullopt
// with `error` set when the archive's end cannot be found or its table does not hold together.
std::optional<std::vector<ZipEntry>> readZipDirectory(std::uint64_t fileSize, const ReadAt& read,
                                                      std::string& error);
// The same for an archive held whole in memory (tests, fuzzing).
std::optional<std::vector<ZipEntry>> readZipDirectory(std::string_view archive, std::string& error);

}  // namespace unzipadapter
