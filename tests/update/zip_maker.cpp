// Writing the archives of zip_maker.h.
#include "zip_maker.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zentis::testing {

// Builds zip archives from member descriptions, unpacks named members, and damages an archive in a
// controlled way, all for tests. An archive is put together in memory by libzip and reaches the
// disk when it is closed; the byte form goes through a temporary file that is read back and
// unlinked. Failures are thrown as runtime errors, after the open archive has been discarded.
void writeZip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("cannot create " + path.string());
    }
    for (const ZipMember& m : members) {
        zip_int64_t index;
        if (m.kind == ZipMember::Folder) {
            index = zip_dir_add(archive, m.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The last argument 0 leaves the buffer with the caller: libzip reads it no earlier
            // than zip_close, so the members must stay alive and unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, m.bytes.data(), m.bytes.size(), 0);
            index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_RAW);
            // A successful add hands the source to the archive; after a failed one it still
            // belongs to this code.
            if (index < 0) {
                zip_source_free(source);
            }
        }
        if (index < 0) {
            zip_discard(archive);
            throw std::runtime_error("cannot add " + m.name);
        }
        if (m.stored) {
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        // The file type bits must agree with the kind, since readers tell a link from a file by
        // them. They go into the upper 16 bits of the attributes: a link's 0120777 is 0xA1FF and
        // becomes 0xA1FF0000.
        const mode_t mode = m.kind == ZipMember::Link     ? (S_IFLNK | 0777)
                            : m.kind == ZipMember::Folder ? (S_IFDIR | 0755)
                                                          : (S_IFREG | 0644);
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         static_cast<zip_uint8_t>(m.system),
                                         static_cast<zip_uint32_t>(mode) << 16);
    }
    // The archive is really written here, so disk errors show up now. A failed close leaves the
    // handle open, hence the discard.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string zipBytes(const std::vector<ZipMember>& members) {
    char name[] = "/tmp/zentis-zip-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        throw std::runtime_error("cannot create a temporary file");
    }
    ::close(fd);
    writeZip(name, members);
    std::ifstream in(name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    ::unlink(name);
    return bytes.str();
}

void extractZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                const std::vector<std::string>& names) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) {
        throw std::runtime_error("cannot open " + archive.string());
    }
    for (const std::string& name : names) {
        zip_file_t* file = zip_fopen(zip, name.c_str(), 0);
        if (file == nullptr) {
            zip_discard(zip);
            throw std::runtime_error("no member " + name);
        }
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        char buffer[4096];
        zip_int64_t got;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) {
            out.write(buffer, got);
        }
        zip_fclose(file);
    }
    // Nothing was changed, so discarding is enough to close the archive.
    zip_discard(zip);
}

std::string withDamagedData(std::string archive) {
    // The local header is 30 bytes, then the name and the extra field, whose lengths it holds.
    auto word = [&](size_t at) {
        // Zip numbers are little-endian. The cast to unsigned char keeps bytes from 0x80 up from
        // being sign-extended, and at() throws if the archive is too short.
        return static_cast<size_t>(static_cast<unsigned char>(archive.at(at))) |
               static_cast<size_t>(static_cast<unsigned char>(archive.at(at + 1))) << 8;
    };
    // With the name A.DAT and no extra field the data begins at 30 + 5 + 0 = 35.
    const size_t data = 30 + word(26) + word(28);
    const size_t size = word(18) | word(20) << 16;  // compressed size
    if (size == 0) {
        throw std::runtime_error("the first member holds no data");
    }
    // XOR with a nonzero value is sure to change the byte. The middle one is taken: 10 bytes of
    // data starting at 35 are hit at 40.
    archive.at(data + size / 2) = static_cast<char>(archive.at(data + size / 2) ^ 0x55);
    return archive;
}

}  // namespace zentis::testing
