// The one archive reader over any bytes, as a server may send them: it either lists entries
// whose names come from inside the archive, or says what is wrong; and of what it lists the
// update chooses only plain NAME.DAT files at the top level, which are then read back in full.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dos/zip_archive.h"
#include "update/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    for (const auto check : {dos::zip::Check::Table, dos::zip::Check::Consistent}) {
        std::string why;
        const auto entries = dos::zip::readZip(archive, check, why);
        if (entries.has_value() != why.empty()) {
            std::abort();
        }
        if (!entries) {
            continue;
        }
        for (const auto& e : *entries) {
            if (e.name.size() > size) {
                std::abort();
            }
            (void)e.isFolder();
            (void)e.isLink();
        }
        if (check == dos::zip::Check::Consistent) {
            const std::vector<std::string> chosen = zentis::datEntriesToExtract(*entries);
            for (const std::string& name : chosen) {
                if (name.size() < 5 || name.size() > 12 ||
                    name.find_first_of("/\\*?[ ") != name.npos) {
                    std::abort();
                }
            }
            (void)dos::zip::zipBytesIntact(archive, chosen);
        }
    }
    return 0;
}
