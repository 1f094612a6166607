// The interpreter's own commands and its line parsing: ECHO and %VAR%, redirections, VER, SET and
// PATH, drive changes and each drive's current folder, the prompt loop and settings errors.
#include <cctype>
#include <set>

#include "tests/support/read_file.h"
#include "tests/tools/command/command_harness.h"
#include "tools/command/command_table.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

using commandtest::crlf;

// Feeds command lines to the interpreter and compares what comes back: printed text, exit status
// and the files left on the host. A line goes through cmd() for a single command without prompts,
// or through run() as typed input, where the prompts are part of the expected text. The fixture's
// env_, cwd_ and settings file are set before the call whose behaviour they should change, and
// env_ and cwd_ stay set for later calls in the same test. The last test needs no interpreter run
// and checks the command table directly.
class Shell : public commandtest::CommandTest {};

TEST_F(Shell, EchoAndVariableExpansion) {
    // Started by another interpreter, the environment it hands on is the DOS environment.
    env_["COMSPEC"] = "C:\\COMMAND.COM";
    // The two names differ in case to pin the lookup: %mixed% finds MIXED through its upper-case
    // form, %lower% finds the exact name, and %LOWER% finds nothing because no variable is spelled
    // that way.
    env_["MIXED"] = "upper wins";
    env_["lower"] = "exact";
    struct Case {
        const char* line;
        std::string out;
    };
    // Blanks inside the text survive, ECHO with a dot prints an empty line while bare ECHO reports
    // the state, a doubled percent sign prints one, and an undefined variable leaves nothing
    // between the brackets.
    const Case cases[] = {
        {"ECHO hi  there", crlf({"hi  there"})},
        {"echo.", crlf({""})},
        {"ECHO", crlf({"ECHO is on"})},
        {"ECHO %WINBOOTDIR%", crlf({"C:\\WINDOWS"})},
        {"ECHO 100%% sure", crlf({"100% sure"})},
        {"ECHO [%UNDEFINED%]", crlf({"[]"})},
        {"ECHO %mixed% %lower% [%LOWER%]", crlf({"upper wins exact []"})},
        {"ECHO OFF", ""},
        {"CLS", "\x1b[2J\x1b[H"},
        {"REM > REM.TXT | nothing", ""},
    };
    for (const auto& c : cases) {
        auto r = cmd(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.status, 0) << c.line;
    }
    // REM has to win over the redirection in its own line; were > handled first, the file would
    // exist even though nothing was printed.
    EXPECT_FALSE(fs::exists(cwd_ / "REM.TXT"));
}

TEST_F(Shell, VerNamesTheVersion) {
    struct Case {
        const char* version;
        const char* line;
    };
    // A version without a known product name, such as 7.10, still prints a line, with plain
    // Windows in front.
    const Case cases[] = {
        {"4.10.2222", "Windows 98 [Version 4.10.2222]"},
        {"4.90.3000", "Windows Millennium [Version 4.90.3000]"},
        {"4.00.950", "Windows 95 [Version 4.00.950]"},
        {"7.10", "Windows [Version 7.10]"},
    };
    for (const auto& c : cases) {
        env_["ZENTIS_DOS_VERSION"] = c.version;
        EXPECT_EQ(cmd("VER").out, crlf({"", c.line, ""})) << c.version;
    }
}

// A bad setting is refused by name with its value quoted: a control code in the value (ESC, BEL)
// reaches the terminal as '?', never as itself.
TEST_F(Shell, ABadSettingsValueIsShownMasked) {
    env_["ZENTIS_DOS_VERSION"] = "9\x1b[31m\x07";
    const auto r = cmd("VER");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("ZENTIS_DOS_VERSION: \"9?[31m?\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos) << r.out;
}

TEST_F(Shell, RedirectionsCreateAppendAndDiscard) {
    EXPECT_EQ(cmd("ECHO one>Out.Txt").out, "");
    EXPECT_EQ(cmd("ECHO two >>OUT.TXT").out, "");
    EXPECT_EQ(readWholeFile(cwd_ / "Out.Txt"), "one\r\ntwo \r\n");
    EXPECT_EQ(names("c"), (std::vector<std::string>{"Out.Txt"})) << "name kept as first written";
    EXPECT_EQ(cmd("ECHO three > out.txt").out, "");
    EXPECT_EQ(readWholeFile(cwd_ / "Out.Txt"), "three \r\n") << "DOS keeps the blank before >";
    EXPECT_EQ(cmd("ECHO gone >NUL").out, "");
    EXPECT_EQ(cmd("DEL NOFILE.TXT >nul").out, "");
    EXPECT_EQ(cmd("ECHO z >Z:\\SUB\\X.TXT").out, crlf({"File creation error"}));
    EXPECT_EQ(cmd("ECHO a >A:\\X.TXT").out, crlf({"Not ready reading drive A"}));
    EXPECT_EQ(names("c"), (std::vector<std::string>{"Out.Txt"}));
}

TEST_F(Shell, DriveChangesAndUnmappedDrives) {
    fs::create_directories(root_ / "z/Sub");
    struct Case {
        const char* line;
        std::string out;
        int status;
    };
    // Without a mapping, A: and B: count as empty floppy drives and are not ready, while another
    // letter such as Q: is invalid. The same split holds for a drive change and for a path inside
    // a command.
    const Case cases[] = {
        {"A:", crlf({"Not ready reading drive A"}), 1},
        {"b:", crlf({"Not ready reading drive B"}), 1},
        {"Q:", crlf({"Invalid drive specification"}), 1},
        {"DEL Q:\\X.TXT", crlf({"Invalid drive specification"}), 1},
        {"COPY A:\\X.TXT", crlf({"Not ready reading drive A"}), 1},
        {"CD", crlf({"C:\\"}), 0},
        {"CD Z:\\NOPE", crlf({"Invalid directory"}), 1},
    };
    for (const auto& c : cases) {
        auto r = cmd(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.status, c.status) << c.line;
    }
}

// Each drive keeps its own current folder for as long as the interpreter runs: a drive change
// lands where that drive was left, and CD with a drive letter changes only that drive's folder.
TEST_F(Shell, EachDriveKeepsItsCurrentFolder) {
    writeSettings("DRIVE_A=a\n");
    make("a/Sub/note.txt", "from A\r\n");
    fs::create_directories(root_ / "c/ZENTIS");
    cwd_ = root_ / "c/ZENTIS";
    EXPECT_EQ(cmd("CD").out, crlf({"C:\\ZENTIS"}));
    EXPECT_EQ(cmd("CD A:").out, crlf({"A:\\"})) << "another drive starts at its root";
    const char* lines[][2] = {
        {"A:", "A:\\>"},
        {"C:", "C:\\ZENTIS>"},
        {"CD", "C:\\ZENTIS\r\nC:\\ZENTIS>"},
        {"CD A:\\SUB", "C:\\ZENTIS>"},
        {"CD A:", "A:\\SUB\r\nC:\\ZENTIS>"},
        {"A:", "A:\\SUB>"},
        {"CD", "A:\\SUB\r\nA:\\SUB>"},
        {"C:", "C:\\ZENTIS>"},
        {"TYPE A:NOTE.TXT", "from A\r\nC:\\ZENTIS>"},
        {"MD A:New", "C:\\ZENTIS>"},
        {"DIR /B A:", "New\r\nnote.txt\r\nC:\\ZENTIS>"},
        {"ECHO x>A:OUT.TXT", "C:\\ZENTIS>"},
        {"CD A:\\NOPE", "Invalid directory\r\nC:\\ZENTIS>"},
        {"CD A:..", "C:\\ZENTIS>"},
        {"CD A:", "A:\\\r\nC:\\ZENTIS>"},
        {"CD \\", "C:\\>"},
        {"Z:", "Z:\\>"},
        {"c:", "C:\\>"},
    };
    std::string input, expected = "C:\\ZENTIS>";
    for (const auto& [line, out] : lines) {
        input += std::string(line) + "\n";
        expected += out;
    }
    auto r = run({}, input);
    EXPECT_EQ(r.out, expected + "\r\n");
    EXPECT_TRUE(fs::is_directory(root_ / "a/Sub/New"));
    EXPECT_EQ(readWholeFile(root_ / "a/Sub/OUT.TXT"), "x\r\n");
}

// A floppy drive whose folder is missing (no disk mounted there) is a drive with no disk in it;
// a folder that is there again is the drive again, at once.
TEST_F(Shell, ADriveWhoseFolderIsGoneIsNotReady) {
    writeSettings("DRIVE_A=a\nDRIVE_B=b\n");
    for (const char* drive : {"A", "B"}) {
        const std::string notReady = crlf({std::string("Not ready reading drive ") + drive});
        for (const std::string& line :
             {std::string(drive) + ":", "DIR " + std::string(drive) + ":",
              "CD " + std::string(drive) + ":\\", "COPY " + std::string(drive) + ":\\X.TXT",
              "ECHO x > " + std::string(drive) + ":\\X.TXT"}) {
            const auto r = cmd(line);
            EXPECT_EQ(r.out, notReady) << line;
            EXPECT_EQ(r.status, 1) << line;
        }
    }
    make("a/X.TXT", "the new disk\r\n");
    EXPECT_EQ(cmd("TYPE A:\\X.TXT").out, "the new disk\r\n");
}

// Waiting at its prompt, the interpreter holds nothing of a drive: no handle, no current folder.
// Each drive's current folder is remembered by its path on the drive, so a disk taken out and
// put in again (the folder removed and made again) is found at the same folder.
TEST_F(Shell, AtThePromptNothingHoldsADrive) {
    writeSettings("DRIVE_A=a\n");
    make("a/Sub/OLD.TXT", "old disk");
    std::vector<std::string> held;
    const std::string a = fs::weakly_canonical(root_ / "a").string();
    auto cue = [&, waiting = asks("A:\\SUB>")](const std::string& out) {
        if (!waiting(out)) {
            return false;
        }
        const std::string proc = "/proc/" + std::to_string(running_);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (target.rfind(a, 0) == 0) {
                held.push_back("fd " + target);
            }
        }
        const std::string cwd = fs::read_symlink(proc + "/cwd", ec).string();
        if (cwd.rfind(a, 0) == 0) {
            held.push_back("cwd " + cwd);
        }
        fs::remove_all(root_ / "a");
        make("a/Sub/NEW.TXT", "new disk");
        return true;
    };
    const auto r = runInterrupted({}, cue, "DIR /B\nEXIT\n", "A:\nCD SUB\n");
    EXPECT_EQ(held, std::vector<std::string>{});
    EXPECT_NE(r.out.find("A:\\SUB>NEW.TXT\r\n"), std::string::npos) << r.out;
}

// PAUSE in a batch file (COPYF.BAT asks for each disk so) holds nothing of a drive while it waits
// for the key: the disk in A: can be changed, and the lines after it see the new one.
TEST_F(Shell, PauseHoldsNoDriveWhileItWaits) {
    writeSettings("DRIVE_A=a\n");
    make("a/Sub/OLD.TXT", "old disk");
    make("c/GO.BAT", "@A:\r\n@CD SUB\r\n@PAUSE\r\n@DIR /B\r\n");
    std::vector<std::string> held;
    const std::string a = fs::weakly_canonical(root_ / "a").string();
    const auto r = runAtPrompt(
        "GO", "Press any key",
        [&] {
            const std::string proc = "/proc/" + std::to_string(running_);
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
                const std::string target = fs::read_symlink(e.path(), ec).string();
                if (target.rfind(a, 0) == 0) {
                    held.push_back("fd " + target);
                }
            }
            const std::string cwd = fs::read_symlink(proc + "/cwd", ec).string();
            if (cwd.rfind(a, 0) == 0) {
                held.push_back("cwd " + cwd);
            }
            fs::remove_all(root_ / "a");
            make("a/Sub/NEW.TXT", "new disk");
        },
        "x");
    EXPECT_EQ(held, std::vector<std::string>{});
    EXPECT_NE(r.out.find("NEW.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("OLD.TXT"), std::string::npos) << r.out;
}

TEST_F(Shell, PromptLoopKeepsStateUntilExit) {
    fs::create_directories(root_ / "z/Sub");
    // Line ends are mixed on purpose: a carriage return kept from the first line would end up in
    // FOO and show in the ECHO output.
    auto r = run(
        {}, "set Foo=bar\r\nECHO %FOO%\nPATH Z:\\TOOLS\nPATH\nz:\ncd sub\nCD\nEXIT\nECHO never\n");
    // Typed lines are not echoed, so a silent command such as SET leaves two prompts side by side.
    // After EXIT comes neither another prompt nor a line break, and the ECHO behind it never runs.
    EXPECT_EQ(r.out, "C:\\>C:\\>" + crlf({"bar"}) + "C:\\>C:\\>" + crlf({"PATH=Z:\\TOOLS"}) +
                         "C:\\>Z:\\>Z:\\SUB>" + crlf({"Z:\\SUB"}) + "Z:\\SUB>");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Shell, SetListsAndRemoves) {
    auto list = run({}, "SET ZAP=1\nSET\nSET ZAP=\nSET\n");
    size_t first = list.out.find("ZAP=1\r\n");
    // This must stop the test: with npos, first + 1 wraps to 0 and the next search would pass
    // without a listing ever having been seen.
    ASSERT_NE(first, std::string::npos);
    // The second SET comes after the removal, so a further ZAP= would mean that the empty value
    // was stored.
    EXPECT_EQ(list.out.find("ZAP=", first + 1), std::string::npos);
    EXPECT_NE(list.out.find("WINBOOTDIR=C:\\WINDOWS\r\n"), std::string::npos);
    // A value from the environment takes precedence over the C:\WINDOWS seen above.
    env_["WINBOOTDIR"] = "D:\\WIN";
    EXPECT_EQ(cmd("ECHO %WINBOOTDIR%").out, crlf({"D:\\WIN"}));
}

TEST_F(Shell, PauseWaitsForOneKey) {
    // PAUSE takes just the x, so the rest of that line is still there to run as ECHO after;
    // reading a whole line would swallow it.
    auto r = run({}, "PAUSE\nxECHO after\n");
    EXPECT_EQ(r.out, "C:\\>Press any key to continue . . .\r\nC:\\>" + crlf({"after"}) + "C:\\>" +
                         crlf({""}));
}

TEST_F(Shell, BadSettingsStopBeforeAnything) {
    writeSettings("BOGUS=1\n");
    auto r = cmd("ECHO hi");
    EXPECT_EQ(r.status, 1);
    // Empty output shows that ECHO never ran; the message goes to the error stream alone.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Unknown setting \"BOGUS\""), std::string::npos) << r.err;
}

// The table is put together from the families' parts: every command DOS has is found in one of
// them, and a name in two rows (the later one never reached) or in lower case (never matched,
// the lookup takes upper case) is a fault.
TEST(CommandTable, EveryCommandIsFoundInExactlyOneRow) {
    for (const char* name : {"ATTRIB", "CALL",  "CD",    "CHDIR", "CLS",  "COPY", "DEL", "DELTREE",
                             "DIR",    "ECHO",  "ERASE", "EXIT",  "GOTO", "IF",   "LH",  "LOADHIGH",
                             "MD",     "MKDIR", "PATH",  "PAUSE", "RD",   "REM",  "REN", "RENAME",
                             "RMDIR",  "SET",   "SHIFT", "SYS",   "TYPE", "VER"}) {
        EXPECT_NE(command::findInternal(name), nullptr) << name;
    }
    EXPECT_EQ(command::findInternal(""), nullptr) << "an empty alias names nothing";
    std::set<std::string> seen;
    for (const command::CommandFamily family : command::commandFamilies()) {
        for (const command::InternalCommand& c : family()) {
            std::vector<std::string_view> names{c.name};
            for (const std::string_view alias : c.aliases) {
                if (!alias.empty()) {
                    names.push_back(alias);
                }
            }
            for (const std::string_view name : names) {
                EXPECT_TRUE(seen.insert(std::string(name)).second) << name << " is in two rows";
                EXPECT_EQ(command::findInternal(name), &c) << name;
                for (const char letter : name) {
                    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(letter))) << name;
                }
            }
        }
    }
}

// A row's parser: which words are switches, which switches reach the handler, and DOS's message
// when the command may not run.
TEST(CommandTable, RowsTakeTheirWordsApart) {
    using command::Switches;
    struct Case {
        Switches switches;
        const char* known;
        size_t minArgs;
        std::vector<std::string> args;
        bool runs;
        std::vector<std::string> params;
        std::string given;    // the switch letters the handler sees
        std::string printed;  // DOS's message
    };
    const Case cases[] = {
        // No switches: a word that starts with a slash is an argument like any other.
        {Switches::None, "", 1, {"/X"}, true, {"/X"}, "", ""},
        {Switches::None, "", 1, {}, false, {}, "", "Required parameter missing\r\n"},
        // Passed over: /Y reaches the handler, any other slash word (a bare /, /YY, /Q) goes.
        {Switches::Ignored, "Y", 1, {"/y", "A", "/Q", "/", "/YY", ""}, true, {"A", ""}, "Y", ""},
        {Switches::Ignored, "Y", 1, {"/Y"}, false, {}, "Y", "Required parameter missing\r\n"},
        {Switches::Ignored, "", 2, {"A"}, false, {"A"}, "", "Required parameter missing\r\n"},
        // Checked: letters may come glued, and an unknown one stops the command at once.
        {Switches::Checked, "WB", 0, {"/w/B", "X", "/"}, true, {"X"}, "WB", ""},
        {Switches::Checked, "WB", 0, {"/WB"}, true, {}, "WB", ""},
        {Switches::Checked, "WB", 0, {"/W/x"}, false, {}, "W", "Invalid switch - /X\r\n"},
        {Switches::Checked, "WB", 1, {"/Q"}, false, {}, "", "Invalid switch - /Q\r\n"},
    };
    for (const Case& c : cases) {
        const command::InternalCommand row{
            .name = "T", .switches = c.switches, .known = c.known, .minArgs = c.minArgs};
        command::Command cmd;
        cmd.args = c.args;
        testing::internal::CaptureStdout();
        const bool runs = row.parse(cmd);
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string line = ::testing::PrintToString(c.args);
        EXPECT_EQ(runs, c.runs) << line;
        EXPECT_EQ(printed, c.printed) << line;
        if (runs) {
            EXPECT_EQ(cmd.params, c.params) << line;
            EXPECT_EQ(cmd.switches, c.given) << line;
        }
    }
}

}  // namespace
