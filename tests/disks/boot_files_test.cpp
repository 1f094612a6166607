// The three boot files, byte for byte against the expected files beside this test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/disks/disk_machine.h"
#include "tests/support/read_file.h"

namespace zentis {
namespace {

using testing::DiskMachine;

// ZENTIS_FIXTURES has to be set in the environment, since a null pointer from getenv cannot be
// made into a path.
std::string expected(const std::string& name) {
    return testing::readWholeFile(std::filesystem::path(std::getenv("ZENTIS_FIXTURES")) /
                                  "disks/boot" / name);
}

TEST(BootFiles, ByteForByte) {
    struct Case {
        double version;
        const char* config;
        size_t configBytes;
    };
    // Just 49 selects the 63-byte CONFIG_ME.SYS. 48, right below it, and 0 both get the 94-byte
    // file.
    const Case cases[] = {
        {49, "CONFIG_ME.SYS", 63}, {41, "CONFIG.SYS", 94}, {48, "CONFIG.SYS", 94},
        {40, "CONFIG.SYS", 94},    {0, "CONFIG.SYS", 94},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        DiskMachine machine;
        // Whatever stood there before is replaced entirely.
        machine.folder.write("AUTOEXEC.BAT", std::string(2000, 'x'));
        // The old file has a lower-case name and is read back by that name, so the new contents
        // must be reachable as config.sys.
        machine.folder.write("config.sys", "DEVICE=OLD.SYS\r\n");
        machine.state().windowsVersion = c.version;
        writeBootFiles(machine.state());
        EXPECT_EQ(machine.folder.read("AUTOEXEC.BAT"), expected("AUTOEXEC.BAT"));
        // The old file held 2000 bytes, so a write that did not truncate would fail here. The
        // fixed sizes also catch an expected file that was changed along with the output.
        EXPECT_EQ(machine.folder.read("AUTOEXEC.BAT").size(), 115u);
        EXPECT_EQ(machine.folder.read("config.sys"), expected(c.config));
        EXPECT_EQ(machine.folder.read("config.sys").size(), c.configBytes);
        EXPECT_EQ(machine.folder.read("COPYF.BAT"), expected("COPYF.BAT"));
        EXPECT_EQ(machine.folder.read("COPYF.BAT").size(), 865u);
        // No command line may reach the command runner while the files are written.
        EXPECT_TRUE(machine.lines().empty());
    }
}

TEST(BootFiles, TwoRunsWriteTheSameFiles) {
    DiskMachine machine;
    machine.state().windowsVersion = 41;
    writeBootFiles(machine.state());
    const std::string first = machine.folder.read("COPYF.BAT") + machine.folder.read("CONFIG.SYS");
    // The second run finds its own files in place. Appending instead of replacing would double
    // COPYF.BAT from 865 to 1730 bytes.
    writeBootFiles(machine.state());
    EXPECT_EQ(machine.folder.read("COPYF.BAT") + machine.folder.read("CONFIG.SYS"), first);
}

}  // namespace
}  // namespace zentis
