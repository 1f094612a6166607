// A private current folder for the fuzz targets that read and write files: made on first use,
// mapped as drive C:, and removed when the target ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dos/settings.h"

namespace zentis::fuzzing {

inline void enterScratchFolder() {
    static const bool entered = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zentis-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        // Never destroyed, so that the exit handler can still use it.
        static const std::filesystem::path& folder = *new std::filesystem::path(pattern);
        std::filesystem::current_path(folder);
        dos::Settings settings;
        settings.drives['C' - 'A'] = folder;
        dos::useSettings(settings);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
            std::filesystem::remove_all(folder, ec);
        });
        return true;
    }();
    (void)entered;
}

}  // namespace zentis::fuzzing
