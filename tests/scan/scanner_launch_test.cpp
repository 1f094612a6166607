// The scanner launch: the scanner's command line for each set of options, the screen around the
// scanner's output, and the prompt that follows it.
#include <gtest/gtest.h>

#include "dos/literal.h"
#include "tests/scan/scan_screens.h"

namespace zentis {
namespace {

using testing::ScanScreens;
using testing::textAt;

// Checks how a RunState becomes the scanner's command line and what launchScanner shows before and
// after running it. scanCommandLine gives a CommandLine with two forms: the display form, which is
// echoed on the screen and recorded by the scripted commands, and the encoded form with the path
// sealed for the interpreter. No scanner runs: a test can attach a function to an exact line,
// which then prints or writes the report in its place. After that the keys decide whether the
// report or the main menu comes next.
constexpr const char* kDefaultLine = "SCANPM C:\\ /VID /REPORT=SCANPM.LOG /SUB";

TEST(ScannerLaunch, CommandLines) {
    struct Case {
        const char* name;
        std::vector<ScanOption> on;
        std::string path;
        std::string line;
    };
    const std::vector<ScanOption> all = {
        ScanOption::Sub,    ScanOption::All,    ScanOption::Unzip,  ScanOption::Analyze,
        ScanOption::Clean,  ScanOption::Del,    ScanOption::RptAll, ScanOption::RptCor,
        ScanOption::Append, ScanOption::AllOle, ScanOption::Move};
    // Most options add one switch, but RptCor adds /RPTCOR and /RPTERR, and Move adds its target
    // folder too. An empty path leaves its two surrounding spaces in the line. Del listed before
    // Clean still gives /CLEAN /DEL.
    const Case cases[] = {
        {"default", {ScanOption::Sub}, "C:\\", kDefaultLine},
        {"all off", {}, "C:\\", "SCANPM C:\\ /VID /REPORT=SCANPM.LOG"},
        {"all on", all, "C:\\",
         "SCANPM C:\\ /VID /REPORT=SCANPM.LOG /SUB /ALL /UNZIP /ANALYZE /CLEAN /DEL /RPTALL"
         " /RPTCOR /RPTERR /APPEND /ALLOLE /MOVE C:\\INFECTED"},
        {"empty path", {ScanOption::Sub}, "", "SCANPM  /VID /REPORT=SCANPM.LOG /SUB"},
        {"report corrupted",
         {ScanOption::RptCor},
         "a:",
         "SCANPM a: /VID /REPORT=SCANPM.LOG /RPTCOR /RPTERR"},
        {"move",
         {ScanOption::Move},
         "D:\\GAMES",
         "SCANPM D:\\GAMES /VID /REPORT=SCANPM.LOG /MOVE C:\\INFECTED"},
        {"clean and erase",
         {ScanOption::Del, ScanOption::Clean},
         "C:\\",
         "SCANPM C:\\ /VID /REPORT=SCANPM.LOG /CLEAN /DEL"},
        {"hostile path",
         {},
         "C:\\A B >OUT.TXT | DEL *.* %PATH% \"q\"",
         "SCANPM C:\\A B >OUT.TXT | DEL *.* %PATH% \"q\" /VID /REPORT=SCANPM.LOG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain RunState has every option off, unlike that of ScanScreens, so only the options
        // of the case count.
        RunState state;
        state.scanPath = c.path;
        for (ScanOption o : c.on) {
            state.setOption(o, true);
        }
        const CommandLine line = scanCommandLine(state);
        EXPECT_EQ(line.display(), c.line);
        // The path goes to the interpreter sealed, as one argument that nothing in it can split
        // or redirect; the rest is ordinary text.
        const std::string rest = c.line.substr(7 + c.path.size());
        // The 7 is the length of "SCANPM " with its space. For the path a: the rest starts at 7 +
        // 2 = 9, with the space before /VID.
        EXPECT_EQ(line.encoded(), "SCANPM " + dos::sealLiteral(c.path) + rest);

        ScanScreens s;
        s.state() = state;
        s.run(Step{launchScanner});
        EXPECT_EQ(s.harness.commands.lines(), std::vector<std::string>{c.line});
        // The echo starts on row 2 and only its first 80 columns are compared. The line with all
        // options is longer: its first 80 characters end exactly with /RPTALL.
        EXPECT_EQ(testing::rowTrimmed(s.screen(), 2), c.line.substr(0, 80));
        EXPECT_EQ(testing::cellPair(s.screen(), 2, 1), (Pair{14, 0}));
    }
}

TEST(ScannerLaunch, SwitchesFollowTheOptionOrderNotTheOrderOfSwitching) {
    ScanScreens s;
    s.state().options.fill(false);
    // Options: Append on, then Sub; no save; then the menu's S.
    s.run(Step{showScanOptions}, {"l", "S", "r", "n", "s"});
    EXPECT_EQ(s.harness.commands.lines(),
              std::vector<std::string>{"SCANPM C:\\ /VID /REPORT=SCANPM.LOG /SUB /APPEND"});
}

TEST(ScannerLaunch, TheScreenAroundTheScannersOutput) {
    ScanScreens s;
    // Runs when exactly this line is launched, so its output lands between what launchScanner
    // draws before and after the scan.
    s.harness.commands.on(kDefaultLine, [&] {
        s.harness.console.printLine("Scanning C:\\");
        s.harness.console.printLine("C:\\DATA\\EICAR.COM  Found: EICAR test file");
    });
    s.run(Step{launchScanner});
    EXPECT_TRUE(testing::screenMatches(s.screen(), "scan/screens/scanner_launch.txt"));
}

TEST(ScannerLaunch, AfterTheScanOnlyVAndMAct) {
    ScanScreens quiet;
    quiet.run(Step{launchScanner});
    ScanScreens busy;
    busy.run(Step{launchScanner},
             {keys::kEsc, keys::kEnter, keys::kUp, keys::kDown, "x", "P", " "});
    // The ignored keys must not even redraw; P, which opens the path entry on the options screen,
    // does nothing here.
    EXPECT_EQ(busy.version(), quiet.version());
    EXPECT_FALSE(busy.atMainMenu());

    for (Key key : {"M", "m"}) {
        ScanScreens s;
        s.run(Step{launchScanner}, {keys::kEsc, key});
        EXPECT_TRUE(s.atMainMenu()) << key;
    }
    for (Key key : {"V", "v"}) {
        ScanScreens s;
        // The report appears during the command, as a scan would leave it, so that V has a file to
        // show.
        s.harness.commands.on(kDefaultLine, [&] { s.folder.write("SCANPM.LOG", "report\r\n"); });
        s.run(Step{launchScanner}, {"x", key});
        EXPECT_EQ(textAt(s.screen(), 25, 1, 13), "   SCANPM.LOG") << key;
        EXPECT_EQ(testing::rowTrimmed(s.screen(), 1), "report");
    }
}

TEST(ScannerLaunch, ViewWithoutAReportLeadsBackToTheMenu) {
    ScanScreens s;
    // Nothing is attached to the command, so no SCANPM.LOG exists when V asks for it.
    s.run(Step{launchScanner}, {"v"});
    EXPECT_TRUE(s.atMainMenu());
}

}  // namespace
}  // namespace zentis
