// The boot disk: the memory drivers and their fatal screens, the prompt that only Enter leaves,
// the two ways to the system files, the retry with the bell until A:\COMMAND.COM is there, the
// eight copies and the finish screen.
#include <gtest/gtest.h>

#include "core/colours.h"

#include "tests/disks/disk_machine.h"

namespace zentis {
namespace {

using testing::DiskMachine;
using testing::rowText;
using testing::rowTrimmed;

const std::vector<std::string> kDrivers = {
    "COPY %WINBOOTDIR%\\HIMEM.SYS",
    "COPY %WINBOOTDIR%\\SMARTDRV.EXE",
};
const std::vector<std::string> kMeSystem = {
    "DELTREE /Y A:\\ >NUL",
    "COPY %WINBOOTDIR%\\COMMAND\\EBD\\IO.SYS A:",
    "ATTRIB +r +h +s a:\\io.sys",
    "COPY %WINBOOTDIR%\\COMMAND\\EBD\\COMMAND.COM A:",
    "COPY MSDOS.SYS A:",
    "ATTRIB +r +s +h A:\\MSDOS.SYS",
    "ERASE MSDOS.SYS",
};
const std::vector<std::string> kSys = {"DELTREE /Y A:\\ >NUL", "SYS A:"};
const std::vector<std::string> kCopies = {
    "COPY HIMEM.SYS A:",  "COPY SMARTDRV.EXE A:", "COPY CARVE.EXE A:",    "COPY UNZIP.EXE A:",
    "COPY XMSDSK.EXE A:", "COPY COPYF.BAT A:",    "COPY AUTOEXEC.BAT A:", "COPY CONFIG.SYS A:",
};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A machine whose Windows folder gives the drivers and whose system files arrive on A: (by SYS A:
// or by the emergency-boot-disk copy).
struct BootMachine : DiskMachine {
    std::string msdosSys;               // MSDOS.SYS in the current folder as it was copied to A:
    std::vector<std::string> messages;  // row 1 as each of the eight copies runs

    explicit BootMachine(double version) {
        state().windowsVersion = version;
        state().windowsName = windowsNameFor(version);
        makes("COPY %WINBOOTDIR%\\HIMEM.SYS", "HIMEM.SYS", "driver");
        makes("COPY %WINBOOTDIR%\\SMARTDRV.EXE", "SMARTDRV.EXE", "cache");
        makes("SYS A:", "A:COMMAND.COM", "interpreter");
        makes("COPY %WINBOOTDIR%\\COMMAND\\EBD\\COMMAND.COM A:", "A:COMMAND.COM", "interpreter");
        commands().on("COPY MSDOS.SYS A:", [this] { msdosSys = folder.read("MSDOS.SYS"); });
        commands().on("ERASE MSDOS.SYS",
                      [this] { std::filesystem::remove(folder.path() / "MSDOS.SYS"); });
        for (const auto& line : kCopies) {
            // "COPY NAME A:" leaves NAME on the disk.
            const std::string name = line.substr(5, line.size() - 8);
            commands().on(line, [this, name] {
                messages.push_back(rowTrimmed(screen(), 1));
                writeFile("A:" + name, "copied");
            });
        }
    }
    bool create(std::initializer_list<Key> keys) {
        harness.backend.pushKeys(keys);
        return harness.run(Step{[](App& app) {
            createBootDisk(app);
            return Step{nullptr};
        }});
    }
};

TEST(BootDisk, BothBranchesWithTheirCommandsAndFinishScreen) {
    struct Case {
        double version;
        std::vector<std::string> system;
        const char* finish;
        long pauses;
    };
    const Case cases[] = {
        {41, kSys, "disks/screens/boot_finished_9x.txt", 12},
        {0, kSys, "disks/screens/boot_finished_9x.txt", 12},
        {49, kMeSystem, "disks/screens/boot_finished_me.txt", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        BootMachine machine(c.version);
        // Stopped at the finish screen's wait for a key.
        EXPECT_FALSE(machine.create({keys::kEnter}));
        EXPECT_EQ(machine.lines(), joined({kDrivers, c.system, kCopies}));
        EXPECT_TRUE(testing::screenMatches(machine.screen(), c.finish));
        EXPECT_EQ(machine.harness.backend.tickWaits(), c.pauses);
        EXPECT_EQ(machine.harness.backend.bells(), 0);
        const std::vector<std::string> messages = {
            "COPYING HIMEM.SYS",       "COPYING SMARTDRV.EXE",  "COPYING CARVE.EXE A:",
            "COPYING UNZIP.EXE A:",    "COPYING XMSDSK.EXE A:", "COPYING COPYF.BAT A:",
            "COPYING AUTOEXEC.BAT A:", "COPYING CONFIG.SYS A:",
        };
        EXPECT_EQ(machine.messages, messages);
        EXPECT_EQ(machine.msdosSys, c.version == 49 ? ";format\r\n" : "");
        EXPECT_FALSE(machine.folder.exists("MSDOS.SYS"));
        // The drivers stay in the current folder.
        EXPECT_TRUE(machine.folder.exists("HIMEM.SYS"));
        EXPECT_TRUE(machine.folder.exists("SMARTDRV.EXE"));
    }
}

// The boot disk is made after the AV set, with a new disk put in at the prompt (A:'s folder
// removed and made again): every file lands on the new disk, and the program's own look for
// A:\COMMAND.COM finds it there instead of asking again for ever.
TEST(BootDisk, ANewDiskPutInAtThePromptIsTheOneWritten) {
    BootMachine machine(41);
    machine.writeFile("A:AV.003", "the last AV disk");
    // The program has looked at the disk in the drive before (the AV set's last check).
    EXPECT_TRUE(machine.commands().fileExists("A:\\AV.003"));
    machine.commands().on("DELTREE /Y A:\\ >NUL", [&] {
        EXPECT_EQ(machine.holdingA(), std::vector<std::string>{});
        machine.changeDisk();
    });
    EXPECT_FALSE(machine.create({keys::kEnter}));
    EXPECT_EQ(machine.lines(), joined({kDrivers, kSys, kCopies}));
    EXPECT_TRUE(testing::screenMatches(machine.screen(), "disks/screens/boot_finished_9x.txt"));
    EXPECT_EQ(machine.harness.backend.bells(), 0);
    EXPECT_TRUE(machine.onA("COMMAND.COM"));
    EXPECT_TRUE(machine.onA("CONFIG.SYS"));
    EXPECT_FALSE(machine.onA("AV.003"));
}

// A copy that leaves nothing on the disk (the file missing from the working folder, a full disk)
// makes a boot disk that cannot start the set: it is not called finished, and the screen names
// what is missing.
TEST(BootDisk, ADiskThatLacksAFileIsNotCalledFinished) {
    BootMachine machine(41);
    machine.commands().on("COPY UNZIP.EXE A:", [] {});
    machine.commands().on("COPY COPYF.BAT A:", [] {});
    EXPECT_FALSE(machine.create({keys::kEnter}));
    EXPECT_EQ(rowTrimmed(machine.screen(), 10),
              "          THE BOOT DISK IS NOT COMPLETE - IT CANNOT START THE AV SET");
    EXPECT_EQ(rowTrimmed(machine.screen(), 12), "           NOT ON THE DISK: UNZIP.EXE COPYF.BAT");
    EXPECT_EQ(machine.screen().at(10, 11).pair, (Pair{kLightRed, kBlack}));
    EXPECT_EQ(machine.harness.backend.bells(), 1);
    for (int row = 1; row <= 24; ++row) {
        EXPECT_EQ(rowTrimmed(machine.screen(), row).find("FINISHED"), std::string::npos) << row;
    }
}

// The key that ends the finish screen may be any key, and createBootDisk then returns.
TEST(BootDisk, AnyKeyEndsTheFinishScreen) {
    for (Key key : {Key("x"), keys::kEsc, keys::kDown}) {
        BootMachine machine(41);
        machine.harness.backend.pushKeys({keys::kEnter, key});
        machine.harness.run(Step{[](App& app) {
            createBootDisk(app);
            app.state.candidateDatNumber = "returned";
            return Step{nullptr};
        }});
        EXPECT_EQ(machine.state().candidateDatNumber, "returned");
        EXPECT_EQ(machine.harness.backend.pendingKeys(), 0u);
    }
}

TEST(BootDisk, PromptIgnoresEveryKeyButEnter) {
    BootMachine machine(41);
    EXPECT_FALSE(machine.create({}));
    EXPECT_TRUE(testing::screenMatches(machine.screen(), "disks/screens/boot_prompt.txt"));
    const std::uint64_t drawn = machine.screen().version();
    BootMachine busy(41);
    EXPECT_FALSE(busy.create(
        {keys::kEsc, "x", "\n", keys::kUp, keys::extended(13), keys::function(1), keys::kEsc}));
    EXPECT_EQ(busy.screen().version(), drawn);
    EXPECT_EQ(busy.lines(), kDrivers);
    EXPECT_TRUE(testing::screenMatches(busy.screen(), "disks/screens/boot_prompt.txt"));
}

TEST(BootDisk, MissingCommandComRingsAndStartsOver) {
    BootMachine machine(41);
    int sysRuns = 0;
    // The first two SYS A: leave nothing on the disk.
    machine.commands().on("SYS A:", [&] {
        if (++sysRuns == 3) {
            machine.writeFile("A:COMMAND.COM", "interpreter");
        }
    });
    std::vector<int> bellsAtPrompt;
    machine.commands().on("COPY %WINBOOTDIR%\\HIMEM.SYS", [&] {
        bellsAtPrompt.push_back(machine.harness.backend.bells());
        machine.writeFile("HIMEM.SYS", "driver");
    });
    EXPECT_FALSE(machine.create({keys::kEnter, keys::kEsc, keys::kEnter, keys::kEnter}));
    EXPECT_EQ(machine.harness.backend.bells(), 2);
    EXPECT_EQ(bellsAtPrompt, (std::vector<int>{0, 1, 2}));
    const auto round = joined({kDrivers, kSys});
    EXPECT_EQ(machine.lines(), joined({round, round, round, kCopies}));
    EXPECT_TRUE(testing::screenMatches(machine.screen(), "disks/screens/boot_finished_9x.txt"));
}

TEST(BootDisk, DriverAlreadyInTheFolderPassesWhenItsCopyFails) {
    BootMachine machine(41);
    machine.commands().on("COPY %WINBOOTDIR%\\HIMEM.SYS", [] {});
    machine.commands().on("COPY %WINBOOTDIR%\\SMARTDRV.EXE", [] {});
    machine.folder.write("HIMEM.SYS", "mine");
    machine.folder.write("SMARTDRV.EXE", "mine");
    EXPECT_FALSE(machine.create({keys::kEnter}));
    EXPECT_EQ(machine.lines().size(), kDrivers.size() + kSys.size() + kCopies.size());
    EXPECT_EQ(machine.folder.read("HIMEM.SYS"), "mine");
}

TEST(BootDisk, MissingDriverEndsTheProgram) {
    struct Case {
        const char* missing;
        const char* fixture;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"HIMEM.SYS", "disks/screens/himem_missing.txt", {kDrivers[0]}},
        {"SMARTDRV.EXE", "disks/screens/smartdrv_missing.txt", kDrivers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        BootMachine machine(41);
        machine.commands().on(std::string("COPY %WINBOOTDIR%\\") + c.missing, [] {});
        EXPECT_TRUE(machine.create({keys::kEnter}));
        EXPECT_EQ(machine.lines(), c.lines);
        EXPECT_TRUE(testing::screenMatches(machine.screen(), c.fixture));
        EXPECT_EQ(machine.screen().cursor(), (Cursor{1, 1}));
        EXPECT_EQ(machine.screen().current(), (Pair{15, 0}));
        EXPECT_EQ(machine.harness.backend.pendingKeys(), 1u);
    }
}

// MSDOS.SYS that cannot be made takes the recovery route: the main menu, no message.
TEST(BootDisk, MsdosSysThatCannotBeWrittenBringsBackTheMainMenu) {
    BootMachine machine(49);
    std::filesystem::create_directory(machine.folder.path() / "MSDOS.SYS");
    EXPECT_FALSE(machine.create({keys::kEnter}));
    EXPECT_EQ(machine.lines().back(), "COPY %WINBOOTDIR%\\COMMAND\\EBD\\COMMAND.COM A:");
    EXPECT_EQ(testing::textAt(machine.screen(), 5, 20, 38),
              "Press a letter key to select from menu");
}

}  // namespace
}  // namespace zentis
