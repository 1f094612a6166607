// Start-up: the Windows version read from VER, the probes for WGET.EXE and SCANPM.EXE, and the
// two settings files loaded into the run state.
#include <gtest/gtest.h>

#include "core/main_menu.h"
#include "core/startup.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"

namespace zentis {
namespace {

using testing::dosLines;
using testing::Harness;
using testing::TempFolder;

// A machine in a temporary folder: the scanner is there, and VER writes `verOutput` into VER.TXT
// (nothing at all when it is empty).
struct Machine {
    // Declared before harness, so it is built first and destroyed last: the handlers held by
    // harness write to and delete from this folder.
    TempFolder folder;
    Harness harness;

    // The default text gives version 41. The handlers below capture this, so a Machine must stay
    // where it was built; a copy or move would leave them pointing at the old object.
    explicit Machine(std::string verOutput = "\r\nWindows 98 [Version 4.10.2222]\r\n\r\n") {
        folder.write("SCANPM.EXE", "scanner");
        folder.write("WGET.EXE", "fetcher");
        // verOutput is captured by value because the handler runs long after the constructor's
        // parameter is gone.
        harness.commands.on("VER >VER.TXT", [this, verOutput] {
            if (!verOutput.empty()) {
                folder.write("VER.TXT", verOutput);
            }
        });
        // std::filesystem::remove only returns false when the file is absent, so this also works
        // when VER wrote nothing.
        harness.commands.on("ERASE VER.TXT",
                            [this] { std::filesystem::remove(folder.path() / "VER.TXT"); });
    }
    RunState& state() { return harness.app.state; }
    // False means start-up got as far as the menu and stopped there for want of a key; true means
    // the program ended, as it does without the scanner.
    bool start() { return harness.run(Step{startUp}); }
};

// The version is two digits put together: the one after "Version " times ten, plus the one after
// the point. 4.10 gives 4 * 10 + 1 = 41 and 4.90 gives 49. If the second character is no digit,
// the first stands alone, so 4.a0 gives 4.
TEST(ProbeWindowsVersion, ReadsTheVersionOutOfVer) {
    struct Case {
        const char* name;
        std::string output;  // what VER leaves in VER.TXT; empty: no file at all
        double version;
    };
    // A match at the very start of the file counts as none, which is why the last two rows put an
    // x before "Version": without it they would give 0 whatever became of the last character.
    const Case cases[] = {
        {"no VER.TXT", "", 0},
        {"Windows 98", "\r\nWindows 98 [Version 4.10.2222]\r\n\r\n", 41},
        {"Windows ME", "\r\nWindows Millennium [Version 4.90.3000]\r\n\r\n", 49},
        {"Windows 95", "\r\nWindows 95. [Version 4.00.950]\r\n\r\n", 40},
        {"no Ver at all", "\r\nMS-DOS 6.22\r\n\r\n", 0},
        {"Ver only at position 1", "Version 4.10.2222\r\n", 0},
        {"too short after Ver", "xxVer1", 0},
        {"letters where the digits stand", "\r\n[Version x.yz]\r\n", 0},
        {"a letter after the first digit", "\r\n[Version 4.a0]\r\n", 4},
        // The last character of the file is never read: here it is the 1 of 4.1.
        {"last character dropped", "xVersion 4.1", 4},
        {"last character dropped, one to spare", "xVersion 4.10", 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each row, so that command lines and tick counts start from nothing.
        Machine machine(c.output);
        probeWindowsVersion(machine.harness.app);
        EXPECT_EQ(machine.state().windowsVersion, c.version);
        EXPECT_FALSE(machine.folder.exists("VER.TXT"));
        // Both commands are expected in every row: ERASE is sent even when VER left no file.
        EXPECT_EQ(machine.harness.commands.lines(),
                  (std::vector<std::string>{"VER >VER.TXT", "ERASE VER.TXT"}));
        // A short pause after each of the two commands.
        EXPECT_EQ(machine.harness.backend.tickWaits(), 12);
    }
}

// With fewer than twelve lines the file is ignored as a whole and the defaults hold: Sub on, the
// other options off, path C:\. From twelve lines on, the first eleven are switches, the twelfth is
// the path, taken even when empty, and further lines are ignored.
TEST(StartUp, LoadsTheProfileByTheTwelveLineRule) {
    const std::vector<std::string> allOff(11, "OFF");
    // flags is taken by value, so adding the rest leaves allOff and the other lists at eleven
    // entries for the later rows.
    auto lines = [&](std::vector<std::string> flags, std::vector<std::string> rest) {
        flags.insert(flags.end(), rest.begin(), rest.end());
        return dosLines(flags);
    };
    struct Case {
        const char* name;
        std::optional<std::string> profile;
        bool sub, all, move;
        std::string path;
    };
    // Only the exact text "ON" switches an option on. Sub is on by default, so finding it off in
    // these rows shows both that the file was used and that "on" was not accepted.
    std::vector<std::string> firstOn = allOff;
    firstOn[0] = "on";
    std::vector<std::string> firstOnSpace = allOff;
    firstOnSpace[0] = "ON ";
    std::vector<std::string> allAndMove = allOff;
    allAndMove[1] = "ON";
    allAndMove[10] = "ON";
    const Case cases[] = {
        {"no PROFILE$", std::nullopt, true, false, false, "C:\\"},
        {"empty PROFILE$", "", true, false, false, "C:\\"},
        {"eleven lines", dosLines(allOff), true, false, false, "C:\\"},
        {"eleven lines, no line end on the last",
         "OFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF"
         "\r\nOFF\r\nOFF\r\nOFF\r\nON",
         true, false, false, "C:\\"},
        {"twelve lines, \"on\" in small letters", lines(firstOn, {"D:\\DATA"}), false, false, false,
         "D:\\DATA"},
        {"twelve lines, \"ON \" with a space", lines(firstOnSpace, {"D:\\"}), false, false, false,
         "D:\\"},
        {"twelve lines, empty path", lines(allOff, {""}), false, false, false, ""},
        {"twelve lines, last without line end", dosLines(allAndMove) + "e:\\x y", false, true, true,
         "e:\\x y"},
        {"fourteen lines", lines(allAndMove, {"A:\\", "ON", "junk"}), false, true, true, "A:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        // nullopt leaves the folder without PROFILE$, while an empty string writes a file of no
        // bytes; both must end in the defaults.
        if (c.profile) {
            machine.folder.write("PROFILE$", *c.profile);
        }
        EXPECT_FALSE(machine.start());
        const RunState& s = machine.state();
        EXPECT_EQ(s.option(ScanOption::Sub), c.sub);
        EXPECT_EQ(s.option(ScanOption::All), c.all);
        EXPECT_EQ(s.option(ScanOption::Move), c.move);
        EXPECT_EQ(s.scanPath, c.path);
        // With the three checked above, these eight make up the eleven switches, so a line read
        // into the wrong option shows up here.
        for (ScanOption o :
             {ScanOption::Unzip, ScanOption::Analyze, ScanOption::Clean, ScanOption::Del,
              ScanOption::RptAll, ScanOption::RptCor, ScanOption::Append, ScanOption::AllOle}) {
            EXPECT_FALSE(s.option(o));
        }
        // Whatever the file held, start-up ends in the main menu.
        EXPECT_EQ(testing::textAt(machine.harness.console.screen(), 5, 20, 38),
                  "Press a letter key to select from menu");
    }
}

TEST(StartUp, LoadsTheUpdateRecord) {
    struct Case {
        const char* name;
        std::optional<std::string> record;
        std::string number, date;
    };
    // The first line is the number and the second the date. A last line without a line end still
    // counts in full, unlike the last character of VER.TXT.
    const Case cases[] = {
        {"no OLDZIP$", std::nullopt, "", ""},
        {"one line", dosLines({"4711"}), "4711", ""},
        {"two lines", dosLines({"4711", "03-14-2026"}), "4711", "03-14-2026"},
        {"two lines, no line end", "4711\r\n03-14-2026", "4711", "03-14-2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        if (c.record) {
            machine.folder.write("OLDZIP$", *c.record);
        }
        machine.start();
        EXPECT_EQ(machine.state().lastDatNumber, c.number);
        EXPECT_EQ(machine.state().lastDatDate, c.date);
    }
}

// An update killed after it decided the swap is finished before OLDZIP$ is read: the menu names
// the set that is beside the scanner. (The record here is of the program's earlier form, which a
// start still finishes; dos/ tests the journal of today's.)
TEST(StartUp, FinishesADatSwapAnEarlierRunLeftHalfDone) {
    Machine machine;
    // If the record were read before the swap was finished, the state would show 0001 and the
    // first date.
    machine.folder.write("OLDZIP$", dosLines({"0001", "01-01-2026"}));
    machine.folder.write("EICAR.DAT", "old");
    std::filesystem::create_directory(machine.folder.path() / "DATNEW.$$$");
    machine.folder.write("DATNEW.$$$/EICAR.DAT", "new");
    // The two RECORD lines hold the number and date the state must show afterwards; the DAT line
    // names the file whose waiting copy in DATNEW.$$$ must replace the old one.
    machine.folder.write("DATSWAP$",
                         "DATSWAP 1\r\nRECORD 0002\r\nRECORD 02-02-2026\r\n"
                         "DAT EICAR.DAT\tEICAR.DAT\r\nEND\r\n");
    machine.start();
    EXPECT_EQ(machine.state().lastDatNumber, "0002");
    EXPECT_EQ(machine.state().lastDatDate, "02-02-2026");
    EXPECT_EQ(machine.folder.read("EICAR.DAT"), "new");
    EXPECT_FALSE(std::filesystem::exists(machine.folder.path() / "DATNEW.$$$"));
}

TEST(StartUp, RunAgainKeepsTheDateWhenOldzipHasOneLine) {
    Machine machine;
    // Values as an earlier start would have left them. A one-line OLDZIP$ replaces the number
    // only; the date is not cleared, so it stays from before.
    machine.state().lastDatNumber = "1111";
    machine.state().lastDatDate = "01-02-2026";
    machine.state().candidateDatNumber = "2222";
    machine.state().windowsName = "WIN 9x";
    machine.folder.write("OLDZIP$", dosLines({"3333"}));
    machine.start();
    EXPECT_EQ(machine.state().lastDatNumber, "3333");
    EXPECT_EQ(machine.state().lastDatDate, "01-02-2026");
    // Start-up leaves what only later screens set alone.
    EXPECT_EQ(machine.state().candidateDatNumber, "2222");
    EXPECT_EQ(machine.state().windowsName, "WIN 9x");
}

TEST(StartUp, RunAgainDropsUnsavedOptions) {
    Machine machine;
    machine.start();
    machine.state().setOption(ScanOption::Del, true);
    machine.state().scanPath = "D:\\";
    // There is no PROFILE$ here, so the second start must put the defaults back over both changes,
    // not merely leave the state as it finds it.
    machine.start();
    EXPECT_FALSE(machine.state().option(ScanOption::Del));
    EXPECT_EQ(machine.state().scanPath, "C:\\");
}

TEST(StartUp, WgetMissingIsNoError) {
    Machine machine;
    std::filesystem::remove(machine.folder.path() / "WGET.EXE");
    // A name that merely begins like the fetcher's must not satisfy the probe.
    machine.folder.write("wget.exe.txt", "not the fetcher");
    EXPECT_FALSE(machine.start());
    EXPECT_TRUE(machine.state().wgetMissing);
    EXPECT_TRUE(
        testing::screenMatches(machine.harness.console.screen(), "core/screens/menu_no_wget.txt"));
}

TEST(StartUp, ProbesFindFilesInAnyCase) {
    Machine machine;
    // The file in capitals has to go first, or the probe would find it and the mixed-case name
    // would prove nothing.
    std::filesystem::remove(machine.folder.path() / "WGET.EXE");
    std::filesystem::rename(machine.folder.path() / "SCANPM.EXE",
                            machine.folder.path() / "scanpm.exe");
    machine.folder.write("Wget.Exe", "fetcher");
    // False also shows that scanpm.exe was found, since a missing scanner makes start() return
    // true.
    EXPECT_FALSE(machine.start());
    EXPECT_FALSE(machine.state().wgetMissing);
}

TEST(StartUp, ScannerMissingEndsTheProgramWithoutReadingTheFiles) {
    Machine machine;
    std::filesystem::remove(machine.folder.path() / "SCANPM.EXE");
    // Both files are complete and would be accepted, so the empty number and path below can only
    // mean that they were not read. The path is not even the default C:\, so the profile step was
    // not reached at all.
    machine.folder.write("OLDZIP$", dosLines({"4711", "03-14-2026"}));
    machine.folder.write("PROFILE$", dosLines({"OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF",
                                               "OFF", "OFF", "OFF", "OFF", "D:\\"}));
    machine.harness.backend.pushKey("E");
    EXPECT_TRUE(machine.start());
    EXPECT_EQ(machine.state().lastDatNumber, "");
    EXPECT_EQ(machine.state().scanPath, "");
    EXPECT_FALSE(machine.harness.app.recoveryInstalled);
    // No key is awaited: the one queued is still there.
    EXPECT_EQ(machine.harness.backend.pendingKeys(), 1u);
    EXPECT_TRUE(testing::screenMatches(machine.harness.console.screen(),
                                       "core/screens/scanner_missing.txt"));
}

}  // namespace
}  // namespace zentis
