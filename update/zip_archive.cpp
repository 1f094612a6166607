// Reading zip archives with libzip, for the checks of zip_archive.h.
#include "update/zip_archive.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

#include "dos/names.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"

namespace zentis {

namespace {

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Opens a file of the drives for reading: beneath its drive, through links only that stay on
// it, never waiting on a pipe. Only a regular file is opened.
dos::host::Fd openFile(std::string_view dosName) {
    const dos::Resolved resolved = dos::resolve(dosName);
    if (resolved.status != dos::Lookup::Found) {
        return {};
    }
    struct stat info {};
    dos::host::Fd fd = dos::host::openToRead(resolved, info);
    if (!fd || !S_ISREG(info.st_mode)) {
        return {};
    }
    return fd;
}

ZipHandle openArchive(std::string_view dosName) {
    dos::host::Fd fd = openFile(dosName);
    if (!fd) {
        return nullptr;
    }
    int error = 0;
    // libzip owns the handle once it has opened the archive.
    ZipHandle archive(zip_fdopen(fd.get(), ZIP_CHECKCONS, &error));
    if (archive) {
        fd.release();
    }
    return archive;
}

// Systems whose zip programs keep a Unix file mode in the upper half of the external attributes,
// as UNZIP on a Unix host reads it (and makes a link of an entry whose mode says so): VMS, Unix,
// Atari, QDOS, Acorn, BeOS, Tandem and AtheOS.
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

// The kind of an entry as UNZIP on a Unix host would create it: archives made on Unix-like
// systems carry the file mode in the upper half of the external attributes, others only a DOS
// folder bit.
bool isRegularFile(zip_t* archive, zip_uint64_t index, const char* name) {
    const std::string_view n(name);
    if (!n.empty() && (n.back() == '/' || n.back() == '\\')) {
        return false;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return false;
    }
    if (keepsUnixMode(system)) {
        const mode_t mode = static_cast<mode_t>(attributes >> 16);
        return (mode & S_IFMT) == 0 || S_ISREG(mode);
    }
    constexpr zip_uint32_t kDosFolder = 0x10;
    return (attributes & kDosFolder) == 0;
}

}  // namespace

std::optional<std::vector<ZipEntry>> listZipArchive(std::string_view dosName) {
    ZipHandle archive = openArchive(dosName);
    if (!archive) {
        return std::nullopt;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) {
        return std::nullopt;
    }
    std::vector<ZipEntry> entries;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
        if (name == nullptr) {
            return std::nullopt;
        }
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &stat) != 0) {
            return std::nullopt;
        }
        entries.push_back({name, isRegularFile(archive.get(), i, name), stat.size, stat.crc});
    }
    return entries;
}

bool zipEntriesIntact(std::string_view dosName, const std::vector<std::string>& names) {
    ZipHandle archive = openArchive(dosName);
    if (!archive) {
        return false;
    }
    char buffer[65536];
    for (const std::string& name : names) {
        const zip_int64_t index = zip_name_locate(archive.get(), name.c_str(), ZIP_FL_ENC_RAW);
        if (index < 0) {
            return false;
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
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

bool fileHolds(std::string_view dosName, std::uint64_t size, std::uint32_t crc) {
    dos::host::Fd fd = openFile(dosName);
    if (!fd) {
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(fd.get(), "rb"), std::fclose);
    if (!file) {
        return false;
    }
    fd.release();
    unsigned char buffer[65536];
    std::uint64_t total = 0;
    uLong sum = crc32(0L, Z_NULL, 0);
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        sum = crc32(sum, buffer, static_cast<uInt>(got));
        total += got;
    }
    return !std::ferror(file.get()) && total == size && sum == crc;
}

}  // namespace zentis
