// A private current folder for the fuzz targets that read and write files: made on first use,
// mapped as drive C:, and removed when the target ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dos/settings.h"
#include "tests/support/temp_dir.h"

namespace zentis::fuzzing {

inline void enterScratchFolder() {
    static const bool entered = [] {
        // Never destroyed, so that the exit handler can still use it.
        static const std::filesystem::path& folder =
            *new std::filesystem::path(testing::makeTempDir("zentis-fuzz-"));
        std::filesystem::current_path(folder);
        dos::Settings settings;
        settings.drives['C' - 'A'] = folder;
        dos::useSettings(settings);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
            testing::removeTree(folder);
        });
        return true;
    }();
    (void)entered;
}

}  // namespace zentis::fuzzing
