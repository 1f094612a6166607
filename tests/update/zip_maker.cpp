// Writing the archives of zip_maker.h.
#include "zip_maker.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zentis::testing {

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
            zip_source_t* source = zip_source_buffer(archive, m.bytes.data(), m.bytes.size(), 0);
            index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_RAW);
            if (index < 0) {
                zip_source_free(source);
            }
        }
        if (index < 0) {
            zip_discard(archive);
            throw std::runtime_error("cannot add " + m.name);
        }
        const mode_t mode = m.kind == ZipMember::Link     ? (S_IFLNK | 0777)
                            : m.kind == ZipMember::Folder ? (S_IFDIR | 0755)
                                                          : (S_IFREG | 0644);
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16);
    }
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

}  // namespace zentis::testing
