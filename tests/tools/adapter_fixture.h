// A temporary machine for the tests of WGET.EXE, ZIP.EXE and UNZIP.EXE: drives C: and A: are
// folders of a temporary root (settings found through ZENTIS_HOME), the current folder is
// C:\WORK, and the adapters run there for real. Archives with hand-made entries (names that climb
// out, absolute names, links) come from zip_writer.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace adaptertest {

namespace fs = std::filesystem;

// Archives with hand-made entries come from the tests' one zip writer.
using Entry = zentis::testing::ZipMember;
using zentis::testing::crc32;
using zentis::testing::readWholeFile;
using zentis::testing::zipBytes;

// What a folder holds, to tell that a run changed nothing in it: each entry's type and mode, a
// file's bytes, a link's target. No link is followed.
inline std::map<std::string, std::string> treeState(const fs::path& folder) {
    std::map<std::string, std::string> state;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) {
            continue;
        }
        std::string what = std::to_string(st.st_mode) + ":";
        if (S_ISREG(st.st_mode)) {
            what += zentis::testing::readWholeFile(e.path());
        } else if (S_ISLNK(st.st_mode)) {
            what += fs::read_symlink(e.path()).string();
        }
        state[e.path().lexically_relative(folder).string()] = what;
    }
    return state;
}

// The names in `folder` that a run of ours leaves only while it works: a replacement's ".~"
// file or an adapter's work folder.
inline std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(".~", 0) == 0 || n.rfind(".zentis-work", 0) == 0) {
            out.push_back(n);
        }
    }
    return out;
}

class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.path();
        for (const char* d : {"c/WORK", "a", "z", "outside"}) {
            fs::create_directories(root_ / d);
        }
        std::ofstream(root_ / "ZENTIS.INI") << "DRIVE_C=c\nDRIVE_A=a\nDRIVE_Z=z\n";
        cwd_ = root_ / "c/WORK";
    }

    // Runs the adapter dos-TOOL with `args` in the current folder.
    zentis::testing::ProcessResult run(const std::string& tool, std::vector<std::string> args,
                                       const std::string& input = "") const {
        args.insert(args.begin(), (zentis::testing::binDir() / ("dos-" + tool)).string());
        return zentis::testing::runProcess(args, options(input));
    }
    zentis::testing::ProcessOptions options(const std::string& input = "") const {
        zentis::testing::ProcessOptions o;
        o.cwd = cwd_;
        o.env["ZENTIS_HOME"] = root_.string();
        o.unset = {"ZENTIS_DRIVE_A", "ZENTIS_DRIVE_C", "ZENTIS_DRIVE_Z"};
        o.input = input;
        return o;
    }

    // Writes a file under the root.
    fs::path make(const std::string& rel, const std::string& content = "") const {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path makeZip(const std::string& rel, const std::vector<Entry>& entries) const {
        return make(rel, zipBytes(entries));
    }
    // A file under the root.
    std::string read(const std::string& rel) const { return readWholeFile(root_ / rel); }
    // The names in a folder under the root, sorted.
    std::vector<std::string> names(const std::string& rel) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_ / rel)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The entries of an archive under the root, as the system's unzip lists them, sorted.
    std::vector<std::string> entries(const std::string& rel) const {
        const auto r =
            zentis::testing::runProcess({"/usr/bin/unzip", "-Z1", (root_ / rel).string()});
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < r.out.size(); ++i) {
            if (r.out[i] == '\n') {
                out.push_back(r.out.substr(start, i - start));
                start = i + 1;
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    zentis::testing::TempDir dir_{"adaptertest"};
    fs::path root_;
    fs::path cwd_;
};

}  // namespace adaptertest
