// The working folder of the end-to-end tests: made by make-folder inside a temporary folder that
// is drive C:.
#pragma once

#include <filesystem>
#include <fstream>

#include "process.h"
#include "scripted_commands.h"
#include "tests/support/temp_folder.h"

namespace zentis {

struct WorkingFolder {
    testing::TempFolder root;
    std::filesystem::path dir = root.path() / "ZENTIS";

    WorkingFolder() {
        testing::makeWorkingFolder(dir);
        std::ofstream(dir / "ZENTIS.INI") << "DRIVE_C=..\nDOS_VERSION=4.10.2222\n";
    }
};

}  // namespace zentis
