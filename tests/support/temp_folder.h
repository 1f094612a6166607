// The one temporary folder a test works in: a fresh TempDir that is the current folder and the root
// of drive C: for the lifetime of the object, with drive state of its own (as a program's entry
// makes it). When it goes, the current folder and the active settings are put back as they were,
// the drive state goes with it, and then the folder is removed.
// Header-only, like temp_dir.h.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "dos/names.h"
#include "dos/settings.h"
#include "host/drives.h"
#include "host/lookup.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace zentis::testing {

class TempFolder {
  public:
    explicit TempFolder(std::string_view prefix = "zentis-test-")
        : dir_(prefix), previous_(std::filesystem::current_path()), saved_(dos::activeSettings()) {
        std::filesystem::current_path(path());
        dos::Settings settings;
        settings.drives['C' - 'A'] = path();
        dos::useSettings(settings);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        dos::useSettings(saved_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    // Writes a file with exactly these bytes.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path() / name, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string read(const std::string& name) const { return readWholeFile(path() / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(path() / name); }

  private:
    TempDir dir_;  // removed last, after all is put back
    std::filesystem::path previous_;
    dos::Settings saved_;
    dos::host::Drives drives_;
};

}  // namespace zentis::testing
