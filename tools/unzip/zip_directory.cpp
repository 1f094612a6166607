// Reading an archive's central directory (see zip_directory.h).
#include "tools/unzip/zip_directory.h"

#include <algorithm>

namespace unzipadapter {

namespace {

// Finds a zip archive's central directory from the end of the file and turns it into a list of
// entries. The tail is searched for the end record, which gives the entry count and the
// directory's size and position; when one of these is at its maximum, the zip64 records supply
// them instead. The directory is then read in one piece and walked header by header. Sizes and
// positions are checked against the bytes available before they are used. The result is all or
// nothing: one damaged entry gives no list, only an error text.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kEntrySize = 46;
// The end record may be followed by a comment of at most 65535 bytes.
constexpr std::size_t kEndSearch = kEndSize + 65535;
// No DAT set needs more: a table larger than this is not read into memory.
constexpr std::uint64_t kMostDirectory = 64ull << 20;
// Also keeps the product of count and kEntrySize small: 1048576 * 46 is far from overflowing 64
// bits.
constexpr std::uint64_t kMostEntries = 1u << 20;

// Reads a little-endian number from its highest byte down: the bytes 50 4b 05 06 give 0x06054b50.
// The caller must have checked that the bytes exist. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended.
std::uint64_t le(std::string_view s, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// Replaces the 32-bit fields that say "see the zip64 extra field" by the values found there.
bool applyZip64(std::string_view extra, ZipEntry& e, std::uint64_t& compressed,
                std::uint64_t& offset, bool wideSize, bool wideCompressed, bool wideOffset) {
    // The extra field is a chain of blocks, each with a 2-byte id, a 2-byte length and its data. A
    // block that runs past the end fails the entry.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const auto id = le(extra, at, 2);
        const auto len = static_cast<std::size_t>(le(extra, at + 2, 2));
        if (at + 4 + len > extra.size()) {
            return false;
        }
        if (id == 0x0001) {
            std::size_t field = at + 4;
            const std::size_t end = at + 4 + len;
            for (auto [wide, value] :
                 {std::pair{wideSize, &e.size}, std::pair{wideCompressed, &compressed},
                  std::pair{wideOffset, &offset}}) {
                // The block holds only the values whose 32-bit field was full, in this fixed
                // order. If just the offset is wide, it is the first 8 bytes, so a value that is
                // not wide must not advance the position.
                if (!wide) {
                    continue;
                }
                if (field + 8 > end) {
                    return false;
                }
                *value = le(extra, field, 8);
                field += 8;
            }
            return true;
        }
        at += 4 + len;
    }
    // Without a zip64 block the entry is good only if no field needed one.
    return !(wideSize || wideCompressed || wideOffset);
}

}  // namespace

// On failure the result is empty and error says why; on success error stays empty. The read
// callback must deliver exactly the requested number of bytes, or the archive is refused.
std::optional<std::vector<ZipEntry>> readZipDirectory(std::uint64_t fileSize, const ReadAt& read,
                                                      std::string& error) {
    error.clear();
    // This also keeps tailSize - kEndSize below from wrapping around.
    if (fileSize < kEndSize) {
        error = "it is too short to be a zip archive";
        return std::nullopt;
    }
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSearch));
    const std::uint64_t tailAt = fileSize - tailSize;
    std::string tail;
    if (!read(tailAt, tailSize, tail) || tail.size() != tailSize) {
        error = "it cannot be read";
        return std::nullopt;
    }
    // The last end record whose comment runs exactly to the end of the file.
    std::optional<std::size_t> end;
    // The decrement happens in the test, so the first position tried is tailSize - 22 and the last
    // is 0.
    for (std::size_t at = tailSize - kEndSize + 1; at-- > 0;) {
        // The comment length rules out a signature that merely occurs inside other bytes. In a
        // 100-byte file with a 10-byte comment the record sits at 68, as 68 + 22 + 10 = 100.
        if (le(tail, at, 4) == kEndSignature && at + kEndSize + le(tail, at + 20, 2) == tailSize) {
            end = at;
            break;
        }
    }
    if (!end) {
        error = "its end (the central directory) cannot be found";
        return std::nullopt;
    }
    std::uint64_t count = le(tail, *end + 10, 2);
    std::uint64_t dirSize = le(tail, *end + 12, 4);
    std::uint64_t dirAt = le(tail, *end + 16, 4);
    std::uint64_t endAt = tailAt + *end;
    if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirAt == 0xFFFFFFFF) {
        std::string locator;
        // The locator lies directly before the end record; the size test comes first so that the
        // subtraction cannot wrap.
        if (endAt < kLocatorSize || !read(endAt - kLocatorSize, kLocatorSize, locator) ||
            locator.size() != kLocatorSize || le(locator, 0, 4) != kZip64LocatorSignature) {
            error = "its zip64 end record cannot be found";
            return std::nullopt;
        }
        const std::uint64_t at = le(locator, 8, 8);
        std::string record;
        // The zip64 record must fit wholly before the locator. With endAt at 1000 the locator
        // starts at 980, so the record may start at 924 at the latest.
        if (at > endAt - kLocatorSize || endAt - kLocatorSize - at < kZip64EndSize ||
            !read(at, kZip64EndSize, record) || record.size() != kZip64EndSize ||
            le(record, 0, 4) != kZip64EndSignature) {
            error = "its zip64 end record is damaged";
            return std::nullopt;
        }
        count = le(record, 32, 8);
        dirSize = le(record, 40, 8);
        dirAt = le(record, 48, 8);
        // The directory must now end before the zip64 record rather than before the ordinary end
        // record.
        endAt = at;
    }
    // Comparing by subtraction avoids a sum of two 64-bit file values that could overflow. The
    // last test demands room for the fixed headers: 3 entries need at least 138 bytes.
    if (dirAt > endAt || dirSize > endAt - dirAt || dirSize > kMostDirectory ||
        count > kMostEntries || count * kEntrySize > dirSize) {
        error = "its central directory does not fit in the archive";
        return std::nullopt;
    }
    std::string dir;
    if (!read(dirAt, static_cast<std::size_t>(dirSize), dir) || dir.size() != dirSize) {
        error = "its central directory cannot be read";
        return std::nullopt;
    }
    std::vector<ZipEntry> entries;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + kEntrySize > dir.size() || le(dir, at, 4) != kEntrySignature) {
            error = "entry " + std::to_string(i + 1) + " of its central directory is damaged";
            return std::nullopt;
        }
        const auto nameLen = static_cast<std::size_t>(le(dir, at + 28, 2));
        const auto extraLen = static_cast<std::size_t>(le(dir, at + 30, 2));
        const auto commentLen = static_cast<std::size_t>(le(dir, at + 32, 2));
        // Name, extra field and comment follow the fixed header in this order, so this one test
        // covers the slices taken below.
        if (at + kEntrySize + nameLen + extraLen + commentLen > dir.size()) {
            error = "entry " + std::to_string(i + 1) + " of its central directory is damaged";
            return std::nullopt;
        }
        ZipEntry e;
        // The upper byte of the two-byte "made by" field, which tells the host system.
        e.madeBy = static_cast<std::uint8_t>(le(dir, at + 5, 1));
        e.flags = static_cast<std::uint16_t>(le(dir, at + 8, 2));
        e.method = static_cast<std::uint16_t>(le(dir, at + 10, 2));
        e.dosTime = static_cast<std::uint16_t>(le(dir, at + 12, 2));
        e.dosDate = static_cast<std::uint16_t>(le(dir, at + 14, 2));
        std::uint64_t compressed = le(dir, at + 20, 4);
        e.size = le(dir, at + 24, 4);
        e.attributes = static_cast<std::uint32_t>(le(dir, at + 38, 4));
        std::uint64_t offset = le(dir, at + 42, 4);
        e.name = dir.substr(at + kEntrySize, nameLen);
        const std::string_view extra =
            std::string_view(dir).substr(at + kEntrySize + nameLen, extraLen);
        // The three flags are computed before the call replaces any of the values they test.
        if (!applyZip64(extra, e, compressed, offset, e.size == 0xFFFFFFFF,
                        compressed == 0xFFFFFFFF, offset == 0xFFFFFFFF)) {
            error = "the zip64 sizes of " + e.name + " are damaged";
            return std::nullopt;
        }
        // Entry data lies before the directory: with dirAt 500 and offset 450, at most 50
        // compressed bytes fit. Both values serve this check and are not stored in the entry.
        if (offset >= dirAt || compressed > dirAt - offset) {
            error = "the data of entry " + std::to_string(i + 1) + " lies outside the archive";
            return std::nullopt;
        }
        entries.push_back(std::move(e));
        at += kEntrySize + nameLen + extraLen + commentLen;
    }
    return entries;
}

// Serves an archive already in memory by wrapping it in a read callback, so both forms share the
// same checks.
std::optional<std::vector<ZipEntry>> readZipDirectory(std::string_view archive,
                                                      std::string& error) {
    return readZipDirectory(
        archive.size(),
        [&](std::uint64_t offset, std::size_t size, std::string& out) {
            // The offset is tested first, so the subtraction cannot wrap.
            if (offset > archive.size() || size > archive.size() - offset) {
                return false;
            }
            out.assign(archive.substr(static_cast<std::size_t>(offset), size));
            return true;
        },
        error);
}

}  // namespace unzipadapter
