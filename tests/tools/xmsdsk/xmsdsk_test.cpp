// XMSDSK.EXE: says that it works only at DOS boot, tells what the drive letter stands for, and
// changes nothing.
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::ProcessOptions;
using zentis::testing::runProcess;

TEST(Xmsdsk, ExplainsAndChangesNothing) {
    zentis::testing::TempFolder folder;
    fs::create_directory(folder.path() / "ram");
    folder.write("ram/KEEP.TXT", "kept");
    // args are the words typed after the program name. mapped decides whether ZENTIS_DRIVE_Z is
    // given to the program at all.
    struct Case {
        std::vector<std::string> args;
        bool mapped;
        std::string second;  // the line after the explanation
    };
    // The canonical path is both the value handed over in ZENTIS_DRIVE_Z and part of the expected
    // text, so a temporary folder reached through a link cannot make the two differ.
    const std::string ram = fs::canonical(folder.path() / "ram").string();
    const Case cases[] = {
        {{"10240", "Z:", "/Y"},
         true,
         "Drive Z: is the folder " + ram + ", which serves as the RAM drive."},
        {{"10240", "z:", "/Y"},
         false,
         "Drive Z: is not mapped: set DRIVE_Z in ZENTIS.INI (or ZENTIS_DRIVE_Z) to an empty "
         "folder to stand for the RAM drive."},
        {{}, false, "Usage: XMSDSK size drive: [/Y]  (at boot: XMSDSK 10240 Z: /Y)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        ProcessOptions options;
        options.cwd = folder.path();
        options.env["ZENTIS_HOME"] = folder.path().string();
        if (c.mapped) {
            options.env["ZENTIS_DRIVE_Z"] = ram;
        } else {
            // Unset explicitly, so that a mapping in the environment of whoever runs the tests
            // cannot turn an unmapped case into a mapped one.
            options.unset.push_back("ZENTIS_DRIVE_Z");
        }
        std::vector<std::string> argv = {(zentis::testing::binDir() / "xmsdsk").string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = runProcess(argv, options);
        EXPECT_EQ(r.status, 0);
        // The whole output is compared, so an extra line fails too. The first line is the same for
        // a mapped drive, an unmapped one and no arguments.
        EXPECT_EQ(r.out,
                  "XMSDSK stand-in: a RAM drive can only be made while DOS boots; nothing was "
                  "changed.\r\n" +
                      c.second + "\r\n");
        EXPECT_EQ(folder.read("ram/KEEP.TXT"), "kept");
        // A default-constructed iterator marks the end, so the distance counts the entries: a file
        // added beside KEEP.TXT would give 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "ram"), {}), 1);
    }
}

}  // namespace
