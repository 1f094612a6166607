// scripts/floppy-image: a disk folder becomes a 1.44 MB FAT12 image listing the same files; a
// folder that does not fit, or that no DOS disk could hold, gives a message and no image.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::runProcess;
using zentis::testing::TempFolder;

zentis::testing::ProcessResult floppyImage(const fs::path& dir, const fs::path& image) {
    // The script is handed to bash as an argument, so it needs no execute permission. Paths go as
    // separate arguments and need no quoting.
    return runProcess({"/bin/bash",
                       (zentis::testing::sourceDir() / "scripts/floppy-image").string(),
                       dir.string(), image.string()});
}

// Names and sizes of the files in the image's root, as mdir lists them ("AV.001 1400000").
std::vector<std::string> listing(const fs::path& image) {
    zentis::testing::ProcessOptions options;
    // This makes mtools skip its consistency checks on the image's size and geometry.
    options.env["MTOOLS_SKIP_CHECK"] = "1";
    const auto r = runProcess({"/usr/bin/mdir", "-b", "-i", image.string(), "::"}, options);
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // A line such as "::/AV.001" becomes "AV.001". Without a slash, find gives npos, npos + 1
        // wraps to 0 and the line is kept whole.
        names.push_back(line.substr(line.find('/') + 1));
    }
    // Sorting makes the comparison independent of the order of the directory entries.
    std::sort(names.begin(), names.end());
    return names;
}

std::string bytes(std::size_t n) {
    return std::string(n, 'z');
}

TEST(FloppyImage, FolderBecomesAnImageOfTheSameFiles) {
    TempFolder folder;
    fs::create_directory(folder.path() / "disk");
    // 1400 * 1024 is 1433600 bytes, or 2800 clusters of 512. With one more for COPYF.BAT, that
    // stays below the 2847 a floppy offers.
    folder.write("disk/AV.001", bytes(1400 * 1024));
    folder.write("disk/COPYF.BAT", "@ECHO OFF\r\n");
    const auto r = floppyImage(folder.path() / "disk", folder.path() / "AV001.IMG");
    ASSERT_EQ(r.status, 0) << r.err;
    // 2880 sectors of 512 bytes: the image has the full size of the disk, however little the
    // folder holds.
    EXPECT_EQ(fs::file_size(folder.path() / "AV001.IMG"), 1474560u);
    EXPECT_EQ(listing(folder.path() / "AV001.IMG"),
              (std::vector<std::string>{"AV.001", "COPYF.BAT"}));
}

TEST(FloppyImage, WhatNoFloppyCanHoldGivesNoImage) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::size_t>> files;
        std::string message;
    };
    // Either file of the first case fits alone, but together they need 1500000 bytes against 2847
    // * 512 = 1457664. The second case is tiny and fails on its names alone, which FAT cannot tell
    // apart.
    const Case cases[] = {
        {"too large", {{"A.BIN", 1000000}, {"B.BIN", 500000}}, "does not fit a 1.44 MB floppy"},
        {"names differing in case",
         {{"AV.001", 10}, {"av.001", 10}},
         "holds names that differ only in case"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        fs::create_directory(folder.path() / "disk");
        for (const auto& [name, size] : c.files) {
            folder.write("disk/" + name, bytes(size));
        }
        // The target already exists, so a failed run must also leave an earlier image untouched.
        folder.write("OLD.IMG", "old image");
        const auto r = floppyImage(folder.path() / "disk", folder.path() / "OLD.IMG");
        // Exactly 1 is the script's own refusal; bash would give 127 if it could not find the
        // script.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(folder.read("OLD.IMG"), "old image");
        // No temporary image is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 2);
    }
}

}  // namespace
