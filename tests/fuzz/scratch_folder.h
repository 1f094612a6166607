// A private current folder for the fuzz targets that read and write files: made on first use,
// mapped as drive C:, and removed when the target ends.
#pragma once

#include <cstdlib>

#include "tests/support/temp_folder.h"

namespace zentis::fuzzing {

inline void enterScratchFolder() {
    // Made once and never destroyed with the statics: the exit handler removes it, while what it
    // puts back can still be used.
    static testing::TempFolder* const folder = [] {
        auto* made = new testing::TempFolder("zentis-fuzz-");
        std::atexit([] { delete folder; });
        return made;
    }();
    (void)folder;
}

}  // namespace zentis::fuzzing
