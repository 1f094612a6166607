// The disk menu: the full entry from the main menu (Windows name, the three utility probes, the
// boot files), the menu screen and its keys, and the way back through start-up.
#include <gtest/gtest.h>

#include "disks/disks.h"
#include "tests/disks/disk_machine.h"

namespace zentis {
namespace {

using testing::DiskMachine;
using testing::rowTrimmed;
using testing::textAt;

// A machine on which the full entry passes its probes.
struct Entry : DiskMachine {
    Entry() {
        for (const char* name : {"ZIP.EXE", "CARVE.EXE", "XMSDSK.EXE"}) {
            folder.write(name, "program");
        }
    }
};

TEST(DiskMenu, WindowsNameFollowsTheVersion) {
    const std::pair<double, const char*> cases[] = {
        {49, "WIN ME"}, {41, "WIN 9x"}, {48, "WIN 9x"}, {40, "WIN 9x"}, {0, "WIN 9x"},
    };
    for (auto [version, name] : cases) {
        SCOPED_TRACE(version);
        Entry machine;
        machine.state().windowsVersion = version;
        EXPECT_FALSE(machine.run(Step{enterDiskMenu}, {}));
        EXPECT_EQ(machine.state().windowsName, name);
        EXPECT_TRUE(testing::screenMatches(machine.screen(), "disks/screens/disk_menu.txt"));
    }
}

TEST(DiskMenu, MissingUtilityEndsTheProgramBeforeAnyBootFile) {
    struct Case {
        std::vector<std::string> missing;
        const char* message;
    };
    const Case cases[] = {
        {{"ZIP.EXE"}, "ZIP.EXE NOT FOUND"},
        {{"CARVE.EXE"}, "CARVE.EXE NOT FOUND"},
        {{"XMSDSK.EXE"}, "XMSDRV.EXE NOT FOUND"},
        {{"ZIP.EXE", "XMSDSK.EXE"}, "ZIP.EXE NOT FOUND"},
        {{"CARVE.EXE", "XMSDSK.EXE"}, "CARVE.EXE NOT FOUND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Entry machine;
        for (const auto& name : c.missing) {
            std::filesystem::remove(machine.folder.path() / name);
        }
        // A utility elsewhere on the search path does not count.
        std::filesystem::create_directory(machine.folder.path() / "BIN");
        machine.folder.write("BIN/ZIP.EXE", "program");
        machine.folder.write("AUTOEXEC.BAT", "old");
        machine.state().windowsVersion = 41;
        EXPECT_TRUE(machine.run(Step{enterDiskMenu}, {}));
        const ScreenModel& screen = machine.screen();
        EXPECT_EQ(rowTrimmed(screen, 10), std::string(27, ' ') + c.message);
        EXPECT_EQ(screen.at(10, 28).pair, (Pair{12, 0}));
        for (int row = 1; row <= 24; ++row) {
            if (row != 10) {
                EXPECT_EQ(rowTrimmed(screen, row), "") << "row " << row;
            }
        }
        EXPECT_EQ(screen.cursor(), (Cursor{1, 1}));
        EXPECT_EQ(screen.current(), (Pair{15, 0}));
        EXPECT_EQ(machine.folder.read("AUTOEXEC.BAT"), "old");
        EXPECT_FALSE(machine.folder.exists("CONFIG.SYS"));
        EXPECT_FALSE(machine.folder.exists("COPYF.BAT"));
    }
}

TEST(DiskMenu, UnlistedKeysChangeNothing) {
    Entry machine;
    machine.run(Step{enterDiskMenu}, {});
    const std::uint64_t drawn = machine.screen().version();
    Entry busy;
    EXPECT_FALSE(busy.run(Step{enterDiskMenu},
                          {keys::kUp, keys::kDown, keys::kEnter, keys::kEsc, keys::function(1), "C",
                           "c", "x", "1", keys::extended('I'), keys::extended('e')}));
    EXPECT_EQ(busy.screen().version(), drawn);
    EXPECT_EQ(busy.harness.backend.pendingKeys(), 0u);
    EXPECT_TRUE(busy.lines().empty());
}

TEST(DiskMenu, EachKeyLeadsToItsAction) {
    struct Case {
        Key key;
        int row;
        const char* text;  // where the action stops to wait for a key
    };
    const Case cases[] = {
        {"I", 23, "                            Press any key"},
        {"i", 23, "                            Press any key"},
        {"B", 5, "                      PRESS ENTER WHEN READY"},
        {"b", 5, "                      PRESS ENTER WHEN READY"},
        {"A", 15, "           PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT"},
        {"a", 15, "           PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Entry machine;
        machine.folder.write("HIMEM.SYS", "driver");
        machine.folder.write("SMARTDRV.EXE", "cache");
        // The AV set's archive and pieces, which the scripted ERASE, ZIP and CARVE leave as they
        // are.
        for (const char* name : {"AV.ZIP", "AV.001", "AV.002", "AV.003"}) {
            machine.folder.write(name, "av");
        }
        EXPECT_FALSE(machine.run(Step{enterDiskMenu}, {c.key}));
        EXPECT_EQ(rowTrimmed(machine.screen(), c.row), c.text);
    }
}

TEST(DiskMenu, ExitRunsStartUpInFull) {
    for (Key key : {"E", "e"}) {
        Entry machine;
        machine.state().windowsVersion = 41;
        machine.makes("VER >VER.TXT", "VER.TXT", "\r\nWindows Millennium [Version 4.90.3000]\r\n");
        machine.folder.write("SCANPM.EXE", "scanner");
        machine.folder.write("WGET.EXE", "fetcher");
        machine.folder.write(
            "PROFILE$", testing::dosLines({"OFF", "ON", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF",
                                           "OFF", "OFF", "OFF", "D:\\"}));
        machine.state().scanPath = "C:\\UNSAVED";
        EXPECT_FALSE(machine.run(Step{enterDiskMenu}, {key}));
        EXPECT_EQ(machine.lines().front(), "VER >VER.TXT");
        EXPECT_EQ(machine.state().windowsVersion, 49);
        EXPECT_EQ(machine.state().scanPath, "D:\\");
        EXPECT_TRUE(machine.state().option(ScanOption::All));
        EXPECT_EQ(textAt(machine.screen(), 5, 20, 38), "Press a letter key to select from menu");
    }
}

// Coming back from an action only redraws the menu: no probe, no new boot files.
TEST(DiskMenu, ReturnFromAnActionDoesNotProbeAgain) {
    Entry machine;
    machine.state().windowsVersion = 41;
    machine.run(Step{enterDiskMenu}, {});
    std::filesystem::remove(machine.folder.path() / "ZIP.EXE");
    machine.folder.write("AUTOEXEC.BAT", "changed");
    machine.state().windowsVersion = 49;
    EXPECT_FALSE(machine.run(Step{showDiskMenu}, {"I", keys::kEsc}));
    EXPECT_TRUE(testing::screenMatches(machine.screen(), "disks/screens/disk_menu.txt"));
    EXPECT_EQ(machine.folder.read("AUTOEXEC.BAT"), "changed");
    EXPECT_EQ(machine.state().windowsName, "WIN 9x");
}

// A boot file that cannot be written takes the recovery route: the main menu, no message; the
// files written before it stay.
TEST(DiskMenu, BootFileThatCannotBeWrittenBringsBackTheMainMenu) {
    Entry machine;
    std::filesystem::create_directory(machine.folder.path() / "CONFIG.SYS");
    EXPECT_FALSE(machine.run(Step{enterDiskMenu}, {}));
    EXPECT_EQ(textAt(machine.screen(), 5, 20, 38), "Press a letter key to select from menu");
    EXPECT_TRUE(machine.folder.exists("AUTOEXEC.BAT"));
    EXPECT_FALSE(machine.folder.exists("COPYF.BAT"));
}

// With drive A: on the working folder, neither disk maker runs a single command: the wipe and
// SYS A: would take the program's own files. Both say why and go back to the disk menu.
TEST(DiskMenu, NoDiskIsMadeOnTheWorkingFolder) {
    struct Case {
        const char* what;
        std::string driveA;  // below the working folder
        Step maker;
    };
    const Step boot{[](App& app) {
        createBootDisk(app);
        return Step{showDiskMenu};
    }};
    const Case cases[] = {
        {"boot disk, A: is the working folder", "", boot},
        {"boot disk, A: lies inside it", "SUB", boot},
        {"AV disks, A: is the working folder", "", Step{createAvDiskSet}},
        {"AV disks, A: lies inside it", "SUB", Step{createAvDiskSet}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskMachine machine;
        std::filesystem::create_directory(machine.folder.path() / "SUB");
        machine.settings().workFolders = {machine.folder.path()};
        machine.settings().drives[0] = machine.folder.path() / c.driveA;
        EXPECT_FALSE(machine.run(c.maker, {}));
        EXPECT_EQ(machine.lines(), std::vector<std::string>{});
        EXPECT_EQ(rowTrimmed(machine.screen(), 10),
                  "       DRIVE A: IS THE WORKING FOLDER, HOLDS IT OR LIES INSIDE IT");
        EXPECT_EQ(rowTrimmed(machine.screen(), 12),
                  "   SET DRIVE_A IN ZENTIS.INI TO A FLOPPY DRIVE OR AN EMPTY FOLDER OF ITS OWN");
        EXPECT_FALSE(machine.run(c.maker, {"x"}));
        EXPECT_EQ(machine.lines(), std::vector<std::string>{});
        EXPECT_EQ(rowTrimmed(machine.screen(), 22),
                  "                   Emergency boot disk set creation");
    }
    // A drive A: of its own gets its disk as before.
    DiskMachine machine;
    std::filesystem::create_directory(machine.folder.path() / "WORK");
    machine.settings().workFolders = {machine.folder.path() / "WORK"};
    machine.settings().drives[0] = machine.driveA;
    EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {}));
    EXPECT_FALSE(machine.lines().empty());
}

}  // namespace
}  // namespace zentis
