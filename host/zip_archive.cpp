// Reading zip archives with libzip (see zip_archive.h).
#include "host/zip_archive.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <new>

#include "dos/names.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"

namespace dos::zip {

namespace {

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The smallest archive there is: the end record alone.
constexpr std::uint64_t kEndRecordSize = 22;

// What is wrong with an archive libzip would not open, in the words UNZIP gives.
std::string reasonOf(int error, std::uint64_t size) {
    if (size < kEndRecordSize) {
        return "it is too short to be a zip archive";
    }
    switch (error) {
        case ZIP_ER_NOZIP:
            return "its end (the central directory) cannot be found";
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_OPEN:
            return "it cannot be read";
        case ZIP_ER_MEMORY:
            return "its central directory is too large to be read";
        case ZIP_ER_INCONS:
            return "its central directory does not hold together";
        default: {
            zip_error_t e;
            zip_error_init_with_code(&e, error);
            std::string text = zip_error_strerror(&e);
            zip_error_fini(&e);
            return text;
        }
    }
}

int openFlags(Check check) {
    return ZIP_RDONLY | (check == Check::Consistent ? ZIP_CHECKCONS : 0);
}

// Opens the archive of the handle through a copy of it, which libzip owns from then on.
ZipHandle openFd(int fd, Check check, std::string& why) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it cannot be read";
        return nullptr;
    }
    if (static_cast<std::uint64_t>(st.st_size) < kEndRecordSize) {
        why = reasonOf(ZIP_ER_NOZIP, static_cast<std::uint64_t>(st.st_size));
        return nullptr;
    }
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        why = "it cannot be read";
        return nullptr;
    }
    // libzip reads through a stream of its own from the start of the file.
    ::lseek(own, 0, SEEK_SET);
    int error = 0;
    ZipHandle archive(zip_fdopen(own, openFlags(check) & ~ZIP_RDONLY, &error));
    if (!archive) {
        ::close(own);
        why = reasonOf(error, static_cast<std::uint64_t>(st.st_size));
    }
    return archive;
}

ZipHandle openBytes(std::string_view bytes, Check check, std::string& why) {
    // libzip takes an empty buffer for an empty archive.
    if (bytes.size() < kEndRecordSize) {
        why = reasonOf(ZIP_ER_NOZIP, bytes.size());
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    ZipHandle archive;
    if (source != nullptr) {
        archive.reset(zip_open_from_source(source, openFlags(check), &error));
        if (!archive) {
            zip_source_free(source);
        }
    }
    if (!archive) {
        why = reasonOf(zip_error_code_zip(&error), bytes.size());
    }
    zip_error_fini(&error);
    return archive;
}

// Opens a file of the drives for reading: beneath its drive, through links only that stay on
// it, never waiting on a pipe. Only a regular file is opened.
host::Fd openFile(std::string_view dosName) {
    const Resolved resolved = resolve(dosName);
    if (resolved.status != Lookup::Found) {
        return {};
    }
    struct stat info {};
    host::Fd fd = host::openToRead(resolved, info);
    if (!fd || !S_ISREG(info.st_mode)) {
        return {};
    }
    return fd;
}

// Systems whose zip programs keep a Unix file mode in the upper half of the external attributes,
// as the system's unzip on a Unix host reads it (and makes a link of an entry whose mode says
// so): VMS, Unix, Atari, QDOS, Acorn, BeOS, Tandem and AtheOS.
bool keepsUnixMode(zip_uint8_t system) {
    switch (system) {
        case 2:
        case 3:
        case 5:
        case 12:
        case 13:
        case 16:
        case 17:
        case 30:
            return true;
        default:
            return false;
    }
}

// The kind of an entry as the system's unzip on a Unix host would create it: archives made on
// Unix-like systems carry the file mode in the upper half of the external attributes, others
// only a DOS folder bit.
bool isRegularFile(std::string_view name, zip_uint8_t system, zip_uint32_t attributes) {
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
        return false;
    }
    if (keepsUnixMode(system)) {
        const mode_t mode = static_cast<mode_t>(attributes >> 16);
        return (mode & S_IFMT) == 0 || S_ISREG(mode);
    }
    constexpr zip_uint32_t kDosFolder = 0x10;
    return (attributes & kDosFolder) == 0;
}

std::optional<std::vector<ZipEntry>> entriesOf(zip_t* archive, std::string& why) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) {
        why = "its central directory does not hold together";
        return std::nullopt;
    }
    std::vector<ZipEntry> entries;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        if (name == nullptr || zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &stat) != 0) {
            why = "entry " + std::to_string(i + 1) + " of its central directory is damaged";
            return std::nullopt;
        }
        // An entry whose kind cannot be told is no plain file.
        const bool known =
            zip_file_get_external_attributes(archive, i, 0, &system, &attributes) == 0;
        ZipEntry e;
        e.name = name;
        e.regularFile = known && isRegularFile(e.name, system, attributes);
        e.size = stat.size;
        e.crc = stat.crc;
        e.method = stat.comp_method;
        e.encrypted = stat.encryption_method != ZIP_EM_NONE;
        e.madeBy = system;
        e.attributes = attributes;
        e.written = (stat.valid & ZIP_STAT_MTIME) != 0 ? stat.mtime : -1;
        e.index = i;
        entries.push_back(std::move(e));
    }
    why.clear();
    return entries;
}

bool entriesIntact(zip_t* archive, const std::vector<std::string>& names) {
    char buffer[65536];
    for (const std::string& name : names) {
        const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
        if (index < 0) {
            return false;
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
        if (!file) {
            return false;
        }
        // libzip compares the checksum when the last byte has been read; a mismatch fails the
        // read that reaches the end.
        zip_int64_t got;
        while ((got = zip_fread(file.get(), buffer, sizeof buffer)) > 0) {
        }
        if (got < 0) {
            return false;
        }
    }
    return true;
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The entry's data as the archive of `archiveSize` bytes stores it, compressed; nullopt when it
// cannot be read whole. A table that declares more than the archive holds is not believed before
// anything is allocated.
std::optional<std::unique_ptr<unsigned char[]>> storedBytes(zip_t* archive, const ZipEntry& entry,
                                                            std::uint64_t archiveSize,
                                                            std::uint64_t& size) {
    zip_stat_t stat;
    if (zip_stat_index(archive, entry.index, ZIP_FL_ENC_RAW, &stat) != 0 ||
        (stat.valid & ZIP_STAT_COMP_SIZE) == 0 || stat.comp_size > archiveSize) {
        return std::nullopt;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(archive, entry.index, ZIP_FL_COMPRESSED));
    if (!file) {
        return std::nullopt;
    }
    size = stat.comp_size;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    for (std::uint64_t got = 0; got < size;) {
        const zip_int64_t n = zip_fread(file.get(), bytes.get() + got, size - got);
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<std::uint64_t>(n);
    }
    return bytes;
}

bool diskFull(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// The file `to` made `size` bytes long, its blocks reserved (so that writing its pages never
// finds the disk full), and mapped to be written; nullptr with errno set when it cannot be (a file
// system that reserves no blocks or maps no files, a handle not open to read and write).
unsigned char* mappedToWrite(int to, std::uint64_t size) {
    if (::fallocate(to, 0, 0, static_cast<off_t>(size)) != 0) {
        return nullptr;
    }
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, to, 0);
    return map == MAP_FAILED ? nullptr : static_cast<unsigned char*>(map);
}

// Decompresses the deflated `in` into `out`, which has room for the declared size and not a byte
// more; `made` gets the bytes it yielded.
EntryRead inflateInto(const ZipEntry& entry, const unsigned char* in, std::uint64_t inSize,
                      unsigned char* out, std::uint64_t& made) {
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
        libdeflate_alloc_decompressor());
    if (!d) {
        throw std::bad_alloc();  // its only failure
    }
    size_t got = 0;
    const libdeflate_result r =
        libdeflate_deflate_decompress_ex(d.get(), in, inSize, out, entry.size, nullptr, &got);
    made = got;
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
        return EntryRead::Longer;
    }
    if (r != LIBDEFLATE_SUCCESS || made != entry.size ||
        libdeflate_crc32(0, out, static_cast<size_t>(made)) != entry.crc) {
        return EntryRead::Damaged;
    }
    return EntryRead::Whole;
}

// A deflated entry decompressed into the file's own pages where they can be mapped, else into
// memory and written out.
EntryRead inflateToFile(const ZipEntry& entry, const unsigned char* in, std::uint64_t inSize,
                        int to, int& writeError) {
    std::uint64_t made = 0;
    unsigned char none = 0;
    if (entry.size == 0) {
        return inflateInto(entry, in, inSize, &none, made);
    }
    if (unsigned char* map = mappedToWrite(to, entry.size)) {
        const EntryRead r = inflateInto(entry, in, inSize, map, made);
        ::munmap(map, entry.size);
        return r;
    }
    if (diskFull(errno)) {
        writeError = errno;
        return EntryRead::WriteFailed;
    }
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[entry.size]);
    const EntryRead r = inflateInto(entry, in, inSize, buffer.get(), made);
    if (r == EntryRead::Whole) {
        writeError = host::writeAll(to, buffer.get(), entry.size);
    }
    return writeError != 0 ? EntryRead::WriteFailed : r;
}

}  // namespace

EntryRead extractEntry(int fd, const ZipEntry& entry, int to, int& writeError) try {
    writeError = 0;
    if (entry.encrypted || (entry.method != 0 && entry.method != 8)) {
        return EntryRead::OtherMethod;
    }
    std::string why;
    const ZipHandle archive = openFd(fd, Check::Table, why);
    struct stat st {};
    std::uint64_t inSize = 0;
    const auto in =
        archive && ::fstat(fd, &st) == 0
            ? storedBytes(archive.get(), entry, static_cast<std::uint64_t>(st.st_size), inSize)
            : std::nullopt;
    if (!in) {
        return EntryRead::Unreadable;
    }
    if (entry.method == 8) {
        return inflateToFile(entry, in->get(), inSize, to, writeError);
    }
    // Stored: the bytes are the data, written only once they prove whole.
    if (inSize > entry.size) {
        return EntryRead::Longer;
    }
    if (inSize != entry.size ||
        libdeflate_crc32(0, in->get(), static_cast<size_t>(inSize)) != entry.crc) {
        return EntryRead::Damaged;
    }
    writeError = host::writeAll(to, in->get(), inSize);
    return writeError != 0 ? EntryRead::WriteFailed : EntryRead::Whole;
} catch (const std::bad_alloc&) {
    return EntryRead::NoMemory;
}

std::optional<std::vector<ZipEntry>> readZip(int fd, Check check, std::string& why) {
    const ZipHandle archive = openFd(fd, check, why);
    return archive ? entriesOf(archive.get(), why) : std::nullopt;
}

std::optional<std::vector<ZipEntry>> readZip(std::string_view bytes, Check check,
                                             std::string& why) {
    const ZipHandle archive = openBytes(bytes, check, why);
    return archive ? entriesOf(archive.get(), why) : std::nullopt;
}

std::optional<std::vector<ZipEntry>> listZipArchive(std::string_view dosName) {
    const host::Fd fd = openFile(dosName);
    std::string why;
    return fd ? readZip(fd.get(), Check::Consistent, why) : std::nullopt;
}

bool zipEntriesIntact(std::string_view dosName, const std::vector<std::string>& names) {
    const host::Fd fd = openFile(dosName);
    std::string why;
    const ZipHandle archive = fd ? openFd(fd.get(), Check::Consistent, why) : nullptr;
    return archive && entriesIntact(archive.get(), names);
}

bool zipBytesIntact(std::string_view bytes, const std::vector<std::string>& names) {
    std::string why;
    const ZipHandle archive = openBytes(bytes, Check::Consistent, why);
    return archive && entriesIntact(archive.get(), names);
}

}  // namespace dos::zip
