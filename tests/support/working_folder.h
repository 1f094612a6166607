// The one working folder of the tests: ZENTIS, laid out by make-folder from the built programs,
// inside a temporary folder that is drive C: and the current folder (the one TempFolder).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace zentis::testing {

struct WorkingFolder {
    TempFolder root;
    std::filesystem::path dir = root.path() / "ZENTIS";

    // ZENTIS.INI names the folder above as drive C:, followed by the lines of `settings`.
    explicit WorkingFolder(const std::string& settings = "DOS_VERSION=4.10.2222\n") {
        makeWorkingFolder(dir);
        std::ofstream(dir / "ZENTIS.INI", std::ios::binary) << "DRIVE_C=..\n" << settings;
    }
    std::string read(const std::string& name) const { return readWholeFile(dir / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
};

}  // namespace zentis::testing
