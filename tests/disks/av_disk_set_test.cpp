// The AV disk set: the packing commands, the instruction screen and its keys, the three disks with
// their status lines and pauses, the completion screen, and the work files left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "tests/disks/disk_machine.h"
#include "tools/carve/carve.h"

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
// AV.ZIP (numbered by run, or of zipBytes bytes), CARVE cuts it into three pieces, DELTREE empties
// A: and COPY puts a file on it.
struct AvMachine : DiskMachine {
    int zips = 0;
    std::size_t zipBytes = 0;
    bool setHeldWhileZipped = false;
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
            // A swap of the set (an update of another copy) would take the folder's lock
            // exclusively: while the DATs are zipped, it cannot.
            const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            setHeldWhileZipped = here >= 0 && ::flock(here, LOCK_EX | LOCK_NB) != 0 &&
                                 errno == EWOULDBLOCK && ::flock(here, LOCK_SH | LOCK_NB) == 0;
            ::close(here);
            const std::string numbered = "zip " + std::to_string(++zips);
            writeFile("AV.ZIP", zipBytes == 0 ? numbered : std::string(zipBytes, 'z'));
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
    EXPECT_TRUE(machine.setHeldWhileZipped) << "the DATs were zipped outside the set's lock";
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

// A disk that did not take its piece (none in the drive, write-protected) is asked for again with
// a bell; Enter writes it once more, Esc gives up. The completion screen comes only when every
// disk holds its piece and COPYF.BAT.
TEST(AvDiskSet, ADiskThatWasNotWrittenIsAskedForAgain) {
    // The second disk takes nothing the first time it is written.
    auto failsOnce = [](AvMachine& m) {
        m.commands().on("COPY AV.002 A:", [&m, tries = 0]() mutable {
            if (++tries > 1) {
                m.writeFile("A:AV.002", "piece");
            }
        });
    };
    {
        AvMachine machine;
        failsOnce(machine);
        EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {keys::kEnter, "a", "x", keys::kUp}));
        EXPECT_EQ(rowTrimmed(machine.screen(), 10),
                  "                     DISK AV002 COULD NOT BE WRITTEN");
        EXPECT_EQ(rowTrimmed(machine.screen(), 12),
                  "      INSERT A WRITABLE DISK LABELED AV002, THEN PRESS ENTER, OR ESC TO QUIT");
        EXPECT_EQ(testing::cellPair(machine.screen(), 10, 22), (Pair{12, 0}));
        EXPECT_EQ(machine.harness.backend.bells(), 1);
    }
    const std::vector<std::string> disk2(kDisks.begin() + 3, kDisks.begin() + 6);
    struct Case {
        const char* name;
        std::vector<Key> keys;
        bool completed;
    };
    const Case cases[] = {{"Enter tries again", {keys::kEnter, "a", keys::kEnter, "b"}, true},
                          {"Esc gives up", {keys::kEnter, "a", keys::kEsc}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AvMachine machine;
        failsOnce(machine);
        for (const Key& key : c.keys) {
            machine.harness.backend.pushKey(key);
        }
        EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {}));
        std::vector<std::string> expected = joined(kPacking, {kDisks.begin(), kDisks.begin() + 6});
        if (c.completed) {
            expected = joined(joined(expected, disk2), {kDisks.begin() + 6, kDisks.end()});
        }
        EXPECT_EQ(machine.lines(), expected);
        EXPECT_EQ(rowTrimmed(machine.screen(), 8) == "                  AV DISK CREATION COMPLETED",
                  c.completed);
        EXPECT_EQ(rowTrimmed(machine.screen(), 6) == "                         (I)nformation",
                  !c.completed);
    }
}

// At each prompt the disk is changed for another (A:'s folder removed and made again): nothing of
// the program holds A: while it waits, and the piece written after the key goes to the disk in
// the drive then, where the program's own look finds it.
TEST(AvDiskSet, EachDiskIsTheOneInTheDriveWhenTheKeyIsPressed) {
    AvMachine machine;
    std::vector<std::string> held;
    int changes = 0;
    machine.commands().on("DELTREE /Y A:\\ >NUL", [&] {
        for (auto& h : machine.holdingA()) {
            held.push_back(std::move(h));
        }
        machine.changeDisk();
        ++changes;
    });
    EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {keys::kEnter, "a", "b"}));
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(held, std::vector<std::string>{});
    EXPECT_EQ(rowTrimmed(machine.screen(), 8), "                  AV DISK CREATION COMPLETED");
    EXPECT_EQ(machine.harness.backend.bells(), 0);
    EXPECT_EQ(machine.lines(), joined(kPacking, kDisks));
    EXPECT_TRUE(machine.onA("AV.003"));
    EXPECT_FALSE(machine.onA("AV.002"));
}

// The room the check allows is exactly what CARVE puts into three pieces of 1400K: one byte more
// and CARVE cuts a fourth, which the boot batch never asks for.
TEST(AvDiskSet, ItsRoomIsWhatCarveCutsIntoThreePieces) {
    EXPECT_EQ(carve::pieceSizes(avSetCapacity(), 1400 * 1024).size(), 3u);
    EXPECT_EQ(carve::pieceSizes(avSetCapacity() + 1, 1400 * 1024).size(), 4u);
}

// An archive too big for three disks is refused before CARVE cuts it: a red screen says so, no
// disk is touched, AV.ZIP stays as Esc leaves it, and any key goes back to the disk menu.
TEST(AvDiskSet, ASetThatNeedsAFourthDiskIsRefusedBeforeItIsCut) {
    const std::vector<std::string> uncut(kPacking.begin(), kPacking.end() - 1);
    struct Case {
        std::size_t bytes;
        const char* sizeLine;  // row 12; nullptr when the set fits
    };
    const Case cases[] = {
        {4823450, "           AV.ZIP IS 4711 KB; THREE DISKS HOLD 4199 KB"},  // 4.6 MB of DAT
        // 4200K: it reads as 1400K times three, but the pieces' headers take 96 bytes of it.
        {4200 * 1024, "           AV.ZIP IS 4200 KB; THREE DISKS HOLD 4199 KB"},
        {avSetCapacity() + 1, "           AV.ZIP IS 4200 KB; THREE DISKS HOLD 4199 KB"},
        {avSetCapacity(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        AvMachine machine;
        machine.zipBytes = c.bytes;
        machine.writeFile("A:OLD.TXT", "old");
        EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {}));
        if (c.sizeLine == nullptr) {
            EXPECT_EQ(machine.lines(), kPacking);
            EXPECT_EQ(rowTrimmed(machine.screen(), 5),
                      "       REQUIRED FILES HAVE BEEN ZIPPED AND SPLIT INTO THREE FILES");
            continue;
        }
        EXPECT_EQ(machine.lines(), uncut);
        EXPECT_EQ(rowTrimmed(machine.screen(), 12), c.sizeLine);
        if (c.bytes == 4823450) {
            EXPECT_TRUE(testing::screenMatches(machine.screen(), "disks/screens/av_too_big.txt"));
        }
        // Again, with a key for the refusal: it goes back to the disk menu, Enter included.
        EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {keys::kEnter}));
        EXPECT_EQ(rowTrimmed(machine.screen(), 6), "                         (I)nformation");
        EXPECT_EQ(machine.lines().size(), 2 * uncut.size());
        EXPECT_TRUE(machine.onA("OLD.TXT"));
        EXPECT_EQ(machine.folder.read("AV.ZIP").size(), c.bytes);
        EXPECT_FALSE(machine.folder.exists("AV.001"));
    }
}

// No archive, or a cut that left fewer than three pieces (a full disk): there is no set to write,
// and the screen says which step failed in place of the instructions.
TEST(AvDiskSet, NoArchiveOrTooFewPiecesWritesNoDisk) {
    struct Case {
        const char* name;
        std::function<void(AvMachine&)> breakIt;
        const char* reason;
        const char* detail;
        size_t commands;
    };
    const Case cases[] = {
        {"ZIP made nothing",
         [](AvMachine& m) { m.commands().on("ZIP AV.ZIP AVPROG.EXE SCANPM.EXE *.DAT", [] {}); },
         "               AV FILES COULD NOT BE ZIPPED - NO DISK WAS WRITTEN",
         "                     ZIP.EXE LEFT NO AV.ZIP IN THIS FOLDER", kPacking.size() - 1},
        {"CARVE stopped after two pieces",
         [](AvMachine& m) {
             m.commands().on("CARVE /S AV.ZIP 1400K", [&m] {
                 m.writeFile("AV.001", "piece");
                 m.writeFile("AV.002", "piece");
             });
         },
         "               AV FILES COULD NOT BE SPLIT - NO DISK WAS WRITTEN",
         "                    CARVE.EXE LEFT NO AV.003 IN THIS FOLDER", kPacking.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AvMachine machine;
        c.breakIt(machine);
        machine.writeFile("A:OLD.TXT", "old");
        EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {}));
        EXPECT_EQ(machine.lines().size(), c.commands);
        EXPECT_EQ(rowTrimmed(machine.screen(), 10), c.reason);
        EXPECT_EQ(rowTrimmed(machine.screen(), 12), c.detail);
        EXPECT_EQ(rowTrimmed(machine.screen(), 14), "                            PRESS ANY KEY");
        EXPECT_EQ(testing::cellPair(machine.screen(), 10, 16), (Pair{12, 0}));
        EXPECT_FALSE(machine.run(Step{createAvDiskSet}, {keys::kEnter}));
        EXPECT_EQ(rowTrimmed(machine.screen(), 6), "                         (I)nformation");
        EXPECT_EQ(machine.lines().size(), 2 * c.commands);
        EXPECT_TRUE(machine.onA("OLD.TXT"));
    }
}

}  // namespace
}  // namespace zentis
