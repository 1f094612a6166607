// The AV disk set: the packing commands, the instruction screen and its keys, the three disks with
// their status lines and pauses, the completion screen, and the work files left behind.
#include <gtest/gtest.h>

#include "disk_machine.h"

namespace zentis {
namespace {

using testing::DiskMachine;
using testing::rowText;
using testing::rowTrimmed;

const std::vector<std::string> kPacking = {
    "ERASE AV.ZIP",
    "ERASE AV.0??",
    "RENAME ZENTIS.EXE AVPROG.EXE",
    "ZIP AV.ZIP AVPROG.EXE SCANPM.EXE *.DAT",
    "RENAME AVPROG.EXE ZENTIS.EXE",
    "CARVE /S AV.ZIP 1400K",
};
const std::vector<std::string> kDisks = {
    "DELTREE /Y A:\\ >NUL", "COPY AV.001 A:", "COPY COPYF.BAT A:",
    "DELTREE /Y A:\\ >NUL", "COPY AV.002 A:", "COPY COPYF.BAT A:",
    "DELTREE /Y A:\\ >NUL", "COPY AV.003 A:", "COPY COPYF.BAT A:",
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A machine whose commands act out the work files: the two ERASE lines remove them, ZIP makes
// AV.ZIP (numbered by run), CARVE cuts it into three pieces, DELTREE empties A: and COPY puts a
// file on it.
struct AvMachine : DiskMachine {
    int zips = 0;
    // What the screen and the clock looked like as each command was run.
    std::vector<std::string> firstRows, secondRows;
    std::vector<long> ticks;

    AvMachine() {
        commands().on("ERASE AV.ZIP",
                      [this] { std::filesystem::remove(folder.path() / "AV.ZIP"); });
        commands().on("ERASE AV.0??", [this] {
            for (const char* name : {"AV.001", "AV.002", "AV.003"}) {
                std::filesystem::remove(folder.path() / name);
            }
        });
        commands().on("ZIP AV.ZIP AVPROG.EXE SCANPM.EXE *.DAT", [this] {
            record();
            writeFile("AV.ZIP", "zip " + std::to_string(++zips));
        });
        commands().on("CARVE /S AV.ZIP 1400K", [this] {
            record();
            for (const char* name : {"AV.001", "AV.002", "AV.003"}) {
                writeFile(name, folder.read("AV.ZIP"));
            }
        });
        commands().on("DELTREE /Y A:\\ >NUL", [this] {
            record();
            for (const auto& entry : std::filesystem::directory_iterator(driveA)) {
                std::filesystem::remove_all(entry.path());
            }
        });
        for (const char* name : {"AV.001", "AV.002", "AV.003", "COPYF.BAT"}) {
            commands().on(std::string("COPY ") + name + " A:", [this, name] {
                record();
                writeFile(std::string("A:") + name, "piece");
            });
        }
    }
    void record() {
        firstRows.push_back(rowText(screen(), 1));
        secondRows.push_back(rowText(screen(), 2));
        ticks.push_back(harness.backend.tickWaits());
    }
};

TEST(AvDiskSet, WholeRunWithItsScreensAndPauses) {
    AvMachine machine;
    machine.writeFile("A:OLD.TXT", "old");
    // Any key goes on at the prompts and the completion screen, extended keys included.
    EXPECT_FALSE(machine.run(Step{createAvDiskSet},
                             {keys::kEnter, keys::kUp, keys::function(1), keys::kEsc}));
    EXPECT_EQ(machine.lines(), joined(kPacking, kDisks));
    EXPECT_TRUE(testing::screenMatches(machine.screen(), "disks/screens/disk_menu.txt"));
    EXPECT_FALSE(machine.onA("OLD.TXT"));
    EXPECT_TRUE(machine.onA("AV.003"));
    EXPECT_TRUE(machine.onA("COPYF.BAT"));

    // Rows 1 and 2 at each recorded command: zip and carve, then three times wipe, piece, batch.
    const std::string blank(80, ' ');
    auto padded = [](std::string s) { return s.append(80 - s.size(), ' '); };
    const std::vector<std::string> firstRows = {
        blank,
        blank,
        padded(""),  // the instruction screen starts at row 5
        padded("                       COPYING AV.001 "),
        padded("                       COPYING AV.001 "),
        padded("       INSERT DISK LABELED AV002 AND PRESS ANY KEY WHEN READY"),
        padded("                       COPYING AV.002"),
        padded("                       COPYING AV.002"),
        padded("       INSERT DISK LABELED AV003 AND PRESS ANY KEY WHEN READY"),
        padded("                       COPYING AV.003"),
        padded("                       COPYING AV.003"),
    };
    EXPECT_EQ(machine.firstRows, firstRows);
    // The batch file's status line stands below the piece's (the scripted copy prints nothing).
    EXPECT_EQ(machine.secondRows[4], padded("                     COPYING BATCH FILE"));
    EXPECT_EQ(machine.secondRows[7], padded("                     COPYING BATCH FILE"));
    EXPECT_EQ(machine.secondRows[10], padded("                     COPYING BATCH FILE"));
    // No pause on the first disk; after the wipe, the piece and the batch file of the others.
    const std::vector<long> ticks = {0, 0, 0, 0, 0, 0, 6, 12, 18, 24, 30};
    EXPECT_EQ(machine.ticks, ticks);
    EXPECT_EQ(machine.harness.backend.tickWaits(), 36);
}

TEST(AvDiskSet, PackingScreensAndColours) {
    AvMachine machine;
    EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {}));
    EXPECT_TRUE(testing::screenMatches(machine.screen(), "disks/screens/av_instructions.txt"));
}

TEST(AvDiskSet, CompletionScreen) {
    AvMachine machine;
    EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {keys::kEnter, "x", "y"}));
    EXPECT_TRUE(testing::screenMatches(machine.screen(), "disks/screens/av_completed.txt"));
}

TEST(AvDiskSet, InstructionScreenTakesOnlyEnterAndEsc) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        bool backAtMenu;
    };
    const Case cases[] = {
        {"Esc", {keys::kEsc}, true},
        {"other keys, then Esc",
         {"x", "Q", " ", keys::kUp, keys::function(10), keys::extended(13), keys::extended(27),
          keys::kEsc},
         true},
        {"other keys only",
         {"n", "\n", keys::kDown, keys::extended(13), keys::extended(27), keys::kBackspace},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AvMachine machine;
        machine.writeFile("A:OLD.TXT", "old");
        for (const Key& key : c.keys) {
            machine.harness.backend.pushKey(key);
        }
        EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {}));
        EXPECT_EQ(machine.lines(), kPacking);
        EXPECT_TRUE(machine.onA("OLD.TXT"));
        EXPECT_EQ(rowTrimmed(machine.screen(), 6) == "                         (I)nformation",
                  c.backAtMenu);
        EXPECT_EQ(rowTrimmed(machine.screen(), 15) ==
                      "           PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT",
                  !c.backAtMenu);
        if (!c.backAtMenu) {
            EXPECT_TRUE(
                testing::screenMatches(machine.screen(), "disks/screens/av_instructions.txt"));
        }
    }
}

TEST(AvDiskSet, WorkFilesStayAndTheNextRunBuildsThemNew) {
    AvMachine machine;
    machine.run(Step{createAvDiskSet}, {keys::kEsc});
    for (const char* name : {"AV.ZIP", "AV.001", "AV.002", "AV.003"}) {
        EXPECT_EQ(machine.folder.read(name), "zip 1") << name;
    }
    machine.run(Step{createAvDiskSet}, {keys::kEnter, "a", "b", "c"});
    for (const char* name : {"AV.ZIP", "AV.001", "AV.002", "AV.003"}) {
        EXPECT_EQ(machine.folder.read(name), "zip 2") << name;
    }
    EXPECT_EQ(machine.lines().size(), kPacking.size() * 2 + kDisks.size());
    EXPECT_EQ(machine.lines()[kPacking.size()], "ERASE AV.ZIP");
}

}  // namespace
}  // namespace zentis
