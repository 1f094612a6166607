// The scanning screens with the real command interpreter and the real program: the scan path
// reaching the scanner as one argument, and a scan of a small drive in a real terminal, through
// to the report in the log viewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "dos/settings.h"
#include "platform/pty_runner.h"
#include "scan/scan.h"
#include "tests/env/env_guard.h"
#include "tests/support/process.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/working_folder.h"

namespace zentis {
namespace {

using testing::ProcessOptions;
using testing::runProcess;
using testing::WorkingFolder;

std::string hex(std::string_view bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The scan run hands the line to COMMAND.COM in a pseudo-terminal; a stand-in scanner prints its
// arguments in hexadecimal. The typed path arrives as one argument, byte for byte, and nothing
// in it is obeyed by the interpreter.
TEST(ScanRunWithInterpreter, PathReachesTheScannerAsOneArgument) {
    const std::string paths[] = {
        "C:\\A B >OUT.TXT | ECHO %PATH% ;,=",
        "",
        "c:\\\"quoted\" %1 <IN.TXT >>OUT.TXT",
        "C:\\  two  spaces\t",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        WorkingFolder folder;
        std::filesystem::copy_file(testing::binDir() / "argprint", folder.dir / "SCANPM.EXE",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::current_path(folder.dir);
        testing::EnvGuard env;
        env.set("ZENTIS_HOME", folder.dir.string());
        env.unset("COMSPEC");
        const dos::Settings settings = dos::loadSettings();
        dos::useSettings(settings);

        HeadlessBackend backend;
        Console console(backend);
        PtyCommands commands(console);
        App app{console, commands, settings};
        setDefaultOptions(app.state);
        app.state.scanPath = path;
        // No key is queued: the run ends waiting at the prompt.
        EXPECT_THROW(launchScanner(app), ScriptExhausted);

        std::vector<std::string> rows;
        for (int row = 3; row <= 24; ++row) {
            const std::string text = console.screen().rowText(row);
            rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
        }
        const auto vid = std::find(rows.begin(), rows.end(), hex("/VID"));
        ASSERT_NE(vid, rows.end());
        ASSERT_GE(vid - rows.begin(), 2);
        EXPECT_EQ(*(vid - 1), hex(path));
        EXPECT_EQ(*(vid + 1), hex("/REPORT=SCANPM.LOG"));
        EXPECT_EQ(*(vid + 2), hex("/SUB"));
        EXPECT_EQ(*(vid + 3), "             Press V to (V)iew log file or M for (M)ain menu");
        EXPECT_FALSE(std::filesystem::exists(folder.dir / "OUT.TXT"));
    }
}

// Lays out a small drive like the demo's: the anti-virus test file in the open, in a subfolder,
// in a folder whose name has a space, and inside a zip; and a clean file.
void layOutDrive(const std::filesystem::path& root) {
    const std::string eicar =
        "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    std::filesystem::create_directories(root / "DATA/GAMES");
    std::filesystem::create_directories(root / "MY FILES");
    for (const char* name :
         {"EICAR.COM", "DATA/GAMES/EICAR.COM", "MY FILES/EICAR.COM", "ZIPPED.COM"}) {
        std::ofstream(root / name, std::ios::binary) << eicar;
    }
    std::ofstream(root / "DATA/README.TXT", std::ios::binary) << "Nothing here.\r\n";
    ProcessOptions options;
    options.cwd = root;
    const auto zip =
        runProcess({"/usr/bin/zip", "-q", "-m", "DATA/ARCHIVE.ZIP", "ZIPPED.COM"}, options);
    if (zip.status != 0) {
        throw std::runtime_error("zip failed: " + zip.err);
    }
}

// The lines of the pane that hold `text`.
int linesHolding(const std::vector<std::string>& pane, const std::string& text) {
    return static_cast<int>(std::count_if(pane.begin(), pane.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// What a new user does: S on the menu, the scan, V for the report; then the options screen's C
// (compressed files) and a second scan, which finds the file inside the zip too.
TEST(Program, ScansADriveAndShowsTheReport) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    WorkingFolder folder;
    layOutDrive(folder.root.path());
    testing::Tmux tmux((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
    // The screen as it stands, for a failure's message.
    const auto shown = [&tmux] {
        std::string text;
        for (const auto& line : tmux.capture()) {
            text += line + "\n";
        }
        return text;
    };
    ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu")) << shown();

    tmux.sendKeys({"s"});
    ASSERT_TRUE(
        tmux.waitFor("Press V to (V)iew log file or M for (M)ain menu", std::chrono::seconds(60)))
        << shown();
    auto pane = tmux.capture();
    EXPECT_EQ(testing::columnsFrom(pane[1], 1, 39), "SCANPM C:\\ /VID /REPORT=SCANPM.LOG /SUB");
    EXPECT_EQ(linesHolding(pane, "Eicar-Test-Signature"), 3) << shown();

    tmux.sendKeys({"v"});
    ASSERT_TRUE(tmux.waitForAt(25, 1, "   SCANPM.LOG")) << shown();
    pane = tmux.capture();
    EXPECT_EQ(linesHolding(pane, "EICAR.COM  Infected: Eicar-Test-Signature"), 3) << shown();
    EXPECT_EQ(linesHolding(pane, "MY FILES"), 1) << shown();
    EXPECT_EQ(linesHolding(pane, "ARCHIVE.ZIP  Infected"), 0) << shown();

    tmux.sendKeys({"Escape", "o", "c", "r", "n", "s"});
    ASSERT_TRUE(tmux.waitFor("/SUB /UNZIP")) << shown();
    ASSERT_TRUE(
        tmux.waitFor("Press V to (V)iew log file or M for (M)ain menu", std::chrono::seconds(60)))
        << shown();
    tmux.sendKeys({"V"});
    // Row 25 still holds the viewer's status line from the first visit: wait for the page itself.
    ASSERT_TRUE(tmux.waitForAt(1, 1, "SCANPM virus scan report")) << shown();
    pane = tmux.capture();
    EXPECT_EQ(linesHolding(pane, "Eicar-Test-Signature"), 4) << shown();
    EXPECT_EQ(linesHolding(pane, "ARCHIVE.ZIP"), 1) << shown();
    tmux.sendKeys({"Escape", "e"});
    EXPECT_TRUE(tmux.waitFor("Program terminated")) << shown();
}

// Ctrl-C (the terminal's Ctrl-Break) stops a long scan; the scanner still writes its report, the
// prompt follows at once, and the viewer shows the report of the interrupted scan.
TEST(Program, CtrlCStopsTheScanAndThePromptFollows) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    WorkingFolder folder;
    // Large files that take no disk space: several seconds of scanning.
    std::filesystem::create_directories(folder.root.path() / "BIG");
    for (int i = 0; i < 16; ++i) {
        std::filesystem::path file =
            folder.root.path() / "BIG" / ("F" + std::to_string(i) + ".EXE");
        std::ofstream(file).close();
        std::filesystem::resize_file(file, 90u << 20);
    }
    testing::Tmux tmux((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
    ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
    tmux.sendKeys({"s"});
    ASSERT_TRUE(tmux.waitFor("SCANPM scanning"));
    const auto stopped = std::chrono::steady_clock::now();
    tmux.sendKeys({"C-c"});
    ASSERT_TRUE(tmux.waitFor("Press V to (V)iew log file or M for (M)ain menu"));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    tmux.sendKeys({"v"});
    ASSERT_TRUE(tmux.waitForAt(25, 1, "   SCANPM.LOG"));
    EXPECT_TRUE(tmux.waitFor("interrupted"));
    tmux.sendKeys({"Escape"});
    EXPECT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
}

}  // namespace
}  // namespace zentis
