// UNZIP's reading of an archive's central directory over any bytes: it either lists entries
// whose sizes and names come from inside the archive, or says what is wrong; it never reads
// outside the bytes it was given, whatever an offset or a length in them claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/unzip/zip_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto entries = unzipadapter::readZipDirectory(archive, error);
    if (entries.has_value() != error.empty()) {
        std::abort();
    }
    if (entries) {
        for (const auto& e : *entries) {
            if (e.name.size() > size) {
                std::abort();
            }
            (void)e.isFolder();
            (void)e.isLink();
            (void)e.encrypted();
        }
    }
    return 0;
}
