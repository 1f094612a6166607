// A downloaded DAT archive as the server may send it: any bytes are either refused or give
// entries, and what may be extracted of them is only plain NAME.DAT files at the top level.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dos/settings.h"
#include "tests/fuzz/scratch_folder.h"
#include "update/listing.h"
#include "update/zip_archive.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zentis::fuzzing::enterScratchFolder();
    std::FILE* file = std::fopen("dat-0001.zip", "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);
    const auto entries = zentis::listZipArchive("DAT-0001.ZIP");
    if (!entries) {
        return 0;
    }
    const std::vector<std::string> chosen = zentis::datEntriesToExtract(*entries);
    for (const std::string& name : chosen) {
        if (name.size() < 5 || name.size() > 12 || name.find_first_of("/\\*?[ ") != name.npos) {
            std::abort();
        }
    }
    (void)zentis::zipEntriesIntact("DAT-0001.ZIP", chosen);
    return 0;
}
