// The one reader of zip archives, on libzip: what the update and UNZIP learn of an archive before
// anything is extracted from it.
//
// An archive comes from a server the program does not control. Its table of contents (the
// central directory at its end) says what it holds: each entry's name, how large it is once
// extracted, whether it is encrypted, and what the system that made it called it (a file, a
// folder, a link, and its permission bits). The update chooses from it the DAT files it lets
// UNZIP write; UNZIP refuses from it an encrypted archive, an entry larger than DAT_SIZE_LIMIT and
// a set that does not fit the disk before one byte is written, and holds the extraction to the
// sizes read here. libzip checks every offset and length against the archive's size (zip64
// included); a table that does not hold together is an error, never a crash.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos::zip {

struct ZipEntry {
    std::string name;  // as stored, folders joined by '/'
    // A plain file as the system's unzip on a Unix host would create it: not a folder, not a
    // symbolic link, not a device or pipe (the update extracts nothing else).
    bool regularFile = false;
    std::uint64_t size = 0;        // declared size once extracted
    std::uint32_t crc = 0;         // CRC-32 of the uncompressed bytes
    std::uint16_t method = 0;      // 0 stored, 8 deflated, ...
    bool encrypted = false;        // traditional or strong encryption: needs a password
    std::uint8_t madeBy = 0;       // the system that made it (3: Unix)
    std::uint32_t attributes = 0;  // external attributes (Unix mode in the high half)
    // When it was last written, from its DOS date and time read as local time; -1 when that
    // cannot be told.
    std::time_t written = -1;
    std::uint64_t index = 0;  // its place in the table

    // The Unix permission and type bits, when the archive was made on Unix; 0 otherwise.
    std::uint32_t unixMode() const { return madeBy == 3 ? attributes >> 16 : 0; }
    bool isLink() const { return (unixMode() & 0170000u) == 0120000u; }
    bool isFolder() const {
        return (!name.empty() && name.back() == '/') || (unixMode() & 0170000u) == 0040000u ||
               (madeBy != 3 && (attributes & 0x10u) != 0);
    }
};

// How strictly the archive is read. Consistent also compares every entry's local header with its
// entry in the table, which an archive whose table declares other sizes than its data fails.
enum class Check { Table, Consistent };

// The entries of the archive open as `fd` (any handle that reads it; the reader takes its own
// copy of it), in the order of its table; nullopt with `why` set when it is no archive or its
// table does not hold together.
std::optional<std::vector<ZipEntry>> readZip(int fd, Check check, std::string& why);
// The same for an archive held whole in memory (tests, fuzzing).
std::optional<std::vector<ZipEntry>> readZip(std::string_view archive, Check check,
                                             std::string& why);

// The entries of the archive named by the DOS name (a regular file beneath its drive), read
// consistently; nullopt when it cannot be opened or its table is not sound.
std::optional<std::vector<ZipEntry>> listZipArchive(std::string_view dosName);

// Reads each named entry of the archive in full; true when every one is there, needs no password
// and its checksum matches what it holds.
bool zipEntriesIntact(std::string_view dosName, const std::vector<std::string>& names);
// The same for an archive held whole in memory (fuzzing).
bool zipBytesIntact(std::string_view archive, const std::vector<std::string>& names);

// How extracting an entry out of its archive ended.
enum class EntryRead {
    Whole,        // every byte the table declares, and the CRC-32 matches them
    Longer,       // its data yields more than the table declares (a zip bomb)
    Damaged,      // fewer bytes, a broken deflate stream or another CRC-32
    Unreadable,   // the archive cannot be read there
    OtherMethod,  // neither stored nor deflated, or encrypted: not read here
    NoMemory,     // the entry does not fit in memory
    WriteFailed,  // the file could not be written (writeError says why)
};

// Extracts `entry` (as readZip gave it) of the archive open as `fd` into the empty file `to` in
// one pass: the compressed bytes are read once and decompressed with libdeflate, held to the
// size the table declares and checked against its CRC-32. A deflated entry is decompressed into
// the file's own pages, mapped, when `to` is open to read and write on a file system that
// reserves blocks and maps files; else in memory, whole, and written out, as a stored entry is
// written from memory: the caller holds the declared size to a limit first (UNZIP:
// DAT_SIZE_LIMIT). `writeError` gets the errno of a write that failed. Whatever `to` holds when
// the entry is not Whole is of no use. Nothing is flushed to the disk: that is the caller's.
EntryRead extractEntry(int fd, const ZipEntry& entry, int to, int& writeError);

}  // namespace dos::zip
