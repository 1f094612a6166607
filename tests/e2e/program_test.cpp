// The real program in a real terminal, in a working folder made by scripts/make-folder, as a
// person would meet it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "core/main_menu.h"
#include "core/startup.h"
#include "dos/settings.h"
#include "platform/pty_runner.h"
#include "tests/env/env_guard.h"
#include "tests/support/process.h"
#include "tests/support/read_file.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "tests/support/working_folder.h"
#include "tests/tools/wget/hostile_ftp.h"

namespace zentis {
namespace {

using testing::ProcessOptions;
using testing::runProcess;
using testing::TempFolder;
using testing::waitUntil;
using testing::WorkingFolder;

TEST(Program, MainMenuAndExitInARealTerminal) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    WorkingFolder folder;
    testing::Tmux tmux("/bin/bash --norc --noprofile", 80, 25, folder.dir);
    tmux.sendKeys({"-l", "PS1='$ '; stty sane; clear; ./ZENTIS.EXE"});
    tmux.sendKeys({"Enter"});
    ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
    const auto menu = tmux.capture();
    ASSERT_GE(menu.size(), 25u);
    EXPECT_EQ(testing::columnsFrom(menu[1], 2, 3), "╔══");
    EXPECT_EQ(testing::columnsFrom(menu[8], 28, 4), "Scan");
    EXPECT_EQ(testing::columnsFrom(menu[6], 28, 15), "Update DAT file");
    EXPECT_EQ(testing::columnsFrom(menu[14], 28, 25), "Create Emergency disk set");
    EXPECT_EQ(testing::columnsFrom(menu[19], 21, 21), "Last DAT update: None");
    EXPECT_EQ(testing::columnsFrom(menu[21], 8, 42), "    Veltra DOS scanner/updater Version 1.7");

    // Keys the menu does not list change nothing; E ends the program.
    tmux.sendKeys({"x", "Up", "Escape"});
    tmux.sendKeys({"E"});
    ASSERT_TRUE(tmux.waitForAt(10, 28, "Program terminated"));

    // The terminal is handed back sane: a line typed now is echoed and run by the shell.
    tmux.sendKeys({"-l", "stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo | tr '\\n' +"});
    tmux.sendKeys({"Enter"});
    EXPECT_TRUE(tmux.waitFor("icanon+echo+"));
    // ...and the last screen is still there above the prompt.
    EXPECT_TRUE(tmux.waitFor("Program terminated"));
}

TEST(Program, ExitErasesItsTemporaryFilesThroughTheInterpreter) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    WorkingFolder folder;
    for (const char* name : {"dir.txt", "README.TXT", "SCANPM.LOG"}) {
        std::ofstream(folder.dir / name) << "text\r\n";
    }
    testing::Tmux tmux((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
    ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
    tmux.sendKeys({"e"});
    ASSERT_TRUE(tmux.waitFor("Program terminated"));
    EXPECT_FALSE(std::filesystem::exists(folder.dir / "dir.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder.dir / "VER.TXT"));
    EXPECT_TRUE(std::filesystem::exists(folder.dir / "README.TXT"));
    EXPECT_TRUE(std::filesystem::exists(folder.dir / "SCANPM.LOG"));
}

// A DAT server that takes the connection and then says nothing: the fetcher waits for it.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            throw std::runtime_error("no loopback socket");
        }
        port_ = ntohs(at.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// The pid of a running wget whose current folder lies in `folder` (the fetcher of that working
// folder's update), 0 when there is none.
pid_t fetcherIn(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream comm(e.path() / "comm");
        std::string command;
        std::getline(comm, command);
        const auto cwd = std::filesystem::read_symlink(e.path() / "cwd", ec);
        if (!ec && command == "wget" && cwd.string().rfind(folder.string(), 0) == 0) {
            return static_cast<pid_t>(std::stoi(name));
        }
    }
    return 0;
}

// True while `pid` runs: a process that has ended but was not reaped yet (its parent gone, in a
// container whose first process reaps nothing) does not count.
bool running(pid_t pid) {
    const std::string text = testing::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Closing the terminal (a hang-up) or a TERM while the fetcher waits on the server, or while the
// archive trickles in after the listing came, ends the program and leaves nothing of the update
// behind: no listing, no log, no archive, no work folder.
TEST(Program, AnUpdateEndedByHangUpOrTermLeavesNothingBehind) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    for (const bool trickle : {false, true}) {
        for (int signal : {SIGHUP, SIGTERM}) {
            SCOPED_TRACE(std::string(trickle ? "archive trickling in" : "server silent") +
                         ", signal " + std::to_string(signal));
            WorkingFolder folder;
            SilentServer silent;
            wgettest::HostileFtp slow(wgettest::HostileFtp::Mode::Trickle, std::string(400, 'z'));
            const std::string host =
                trickle ? slow.url("").substr(6) : "127.0.0.1:" + std::to_string(silent.port());
            std::ofstream(folder.dir / "ZENTIS.INI")
                << "DRIVE_C=..\nDOS_VERSION=4.10.2222\nDAT_HOST=" << host << "\n";
            std::set<std::string> before;
            for (const auto& e : std::filesystem::directory_iterator(folder.dir)) {
                before.insert(e.path().filename().string());
            }
            testing::Tmux tmux((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
            ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
            const pid_t program = tmux.panePid();
            tmux.sendKeys({"u"});
            ASSERT_TRUE(waitUntil(
                [&] {
                    return fetcherIn(folder.dir) != 0 &&
                           (!trickle || std::filesystem::exists(folder.dir / "dir.txt"));
                },
                std::chrono::seconds(10)));
            if (trickle) {
                ASSERT_TRUE(tmux.waitFor("FETCHING DAT 4711"));
            }
            ::kill(program, signal);
            EXPECT_TRUE(waitUntil([&] { return !running(program); }, std::chrono::seconds(10)))
                << "the program is still running";
            EXPECT_TRUE(
                waitUntil([&] { return fetcherIn(folder.dir) == 0; }, std::chrono::seconds(10)))
                << "the fetcher is still running";
            // The fetcher's adapter ends after its own clean-up.
            std::set<std::string> after;
            waitUntil(
                [&] {
                    after.clear();
                    for (const auto& e : std::filesystem::directory_iterator(folder.dir)) {
                        after.insert(e.path().filename().string());
                    }
                    return after == before;
                },
                std::chrono::seconds(2));
            EXPECT_EQ(after, before);
        }
    }
}

// The scanner's resident engine ends with the program, whichever way it ends (E, a hang-up, a
// TERM); the program ends it through the scanner alone, so a keeper.pid where the engine used to
// lie, naming another process, ends nothing.
TEST(Program, ItsEndEndsTheResidentEngineAndNoOtherProcess) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    if (::access("/usr/sbin/clamd", X_OK) != 0) {
        GTEST_SKIP() << "clamd is not installed: there is no resident engine to end";
    }
    WorkingFolder folder;
    const std::filesystem::path run = folder.root.path() / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    // The tmux server, the program and the scanner it runs take the runtime folder from here.
    testing::EnvGuard env;
    env.set("XDG_RUNTIME_DIR", run.string());
    // The folder SCANPM used to keep its engine in, named after the user and a hash of the
    // working folder, holding a keeper.pid of another process.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : std::filesystem::canonical(folder.dir).string()) {
        h = (h ^ c) * 1099511628211ull;
    }
    char old[64];
    std::snprintf(old, sizeof old, "zentis-engine-%u-%016llx", static_cast<unsigned>(::getuid()),
                  static_cast<unsigned long long>(h));
    const pid_t bystander = ::fork();
    if (bystander == 0) {
        while (true) {
            ::pause();
        }
    }
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaped{bystander};
    std::filesystem::create_directories(run / old);
    std::ofstream(run / old / "keeper.pid") << bystander << "\n";
    // The keeper the engine's state names.
    const auto keeper = [&]() -> pid_t {
        for (const auto& e : std::filesystem::directory_iterator(run)) {
            const std::string state = testing::readWholeFile(e.path() / "state");
            if (state.rfind("keeper ", 0) == 0) {
                return std::atoi(state.c_str() + 7);
            }
        }
        return 0;
    };
    for (const char* end : {"e", "HUP", "TERM"}) {
        SCOPED_TRACE(end);
        ProcessOptions options;
        options.cwd = folder.dir;
        options.unset = {"ZENTIS_ENGINE"};
        const auto scan =
            runProcess({(folder.dir / "SCANPM.EXE").string(), "C:\\ZENTIS\\SCANPM.EXE"}, options);
        const pid_t k = keeper();
        ASSERT_GT(k, 0) << scan.out << scan.err;
        ASSERT_TRUE(running(k));
        testing::Tmux tmux((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
        ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
        const pid_t program = tmux.panePid();
        if (std::string(end) == "e") {
            tmux.sendKeys({"e"});
            ASSERT_TRUE(tmux.waitFor("Program terminated"));
        } else {
            ::kill(program, std::string(end) == "HUP" ? SIGHUP : SIGTERM);
        }
        EXPECT_TRUE(waitUntil([&] { return !running(program); }, std::chrono::seconds(10)));
        EXPECT_TRUE(waitUntil([&] { return !running(k); }, std::chrono::seconds(10)))
            << "the resident engine is still there";
        int status = 0;
        ASSERT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "another process was ended";
    }
}

TEST(Program, CtrlCStopsTheCommandAndTheScreenThatRanItGoesOn) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    WorkingFolder folder;
    SilentServer server;
    std::ofstream(folder.dir / "ZENTIS.INI")
        << "DRIVE_C=..\nDOS_VERSION=4.10.2222\nDAT_HOST=127.0.0.1:" << server.port() << "\n";
    testing::Tmux tmux((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
    ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
    tmux.sendKeys({"u"});
    ASSERT_TRUE(tmux.waitFor("CHECKING FTP DIECTORY FOR NEW DAT UPDATE"));
    // The fetcher is waiting for the server's greeting; Ctrl-C stops it, not the program, and the
    // listing it did not fetch is a failure to reach the server, never "no new DAT file".
    ASSERT_TRUE(waitUntil([&] { return fetcherIn(folder.dir) != 0; }, std::chrono::seconds(10)));
    tmux.sendKeys({"C-c"});
    EXPECT_TRUE(tmux.waitForAt(10, 25, "FTP SERVER COULD NOT BE REACHED", std::chrono::seconds(5)));
    EXPECT_TRUE(tmux.waitForAt(12, 28, " PRESS ANY KEY FOR MENU"));
    tmux.sendKeys({"x"});
    EXPECT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
    EXPECT_FALSE(std::filesystem::exists(folder.dir / "DIR.TXT"));
    for (const auto& entry : std::filesystem::directory_iterator(folder.dir)) {
        EXPECT_NE(entry.path().filename().string().rfind(".zentis-work", 0), 0u)
            << "the fetcher's work folder was left behind";
    }
    tmux.sendKeys({"e"});
    EXPECT_TRUE(tmux.waitFor("Program terminated"));
}

// On a terminal one row short the menu stands behind the enlarge note: S (a scan) and E (the
// end) typed there start nothing, and the menu comes back as it was.
TEST(Program, KeysBehindTheEnlargeNoteStartNothing) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    WorkingFolder folder;
    testing::Tmux tmux((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
    ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
    const auto menu = tmux.capture(true);
    tmux.resize(80, 24);
    ASSERT_TRUE(tmux.waitFor("Please enlarge the terminal to 80 x 25 (it is 80 x 24 now)"));
    tmux.sendKeys({"s", "e"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tmux.resize(80, 25);
    ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(tmux.capture(true), menu);
    EXPECT_FALSE(std::filesystem::exists(folder.dir / "SCANPM.LOG")) << "a scan ran";
    EXPECT_NE(tmux.panePid(), 0) << "the program ended";
    tmux.sendKeys({"e"});
    EXPECT_TRUE(tmux.waitFor("Program terminated"));
}

TEST(MakeFolder, RefreshKeepsTheUsersFiles) {
    WorkingFolder folder;
    const std::map<std::string, std::string> own = {{"PROFILE$", "OFF\r\n"},
                                                    {"OLDZIP$", "4711\r\n"},
                                                    {"SCAN.DAT", "definitions"},
                                                    {"ZENTIS.INI", "DRIVE_C=..\n; mine\n"}};
    for (const auto& [name, bytes] : own) {
        std::ofstream(folder.dir / name, std::ios::binary) << bytes;
    }
    std::ofstream(folder.dir / "COMMAND.COM", std::ios::binary) << "stale";
    ProcessOptions options;
    options.env["ZENTIS_BIN"] = testing::binDir().string();
    const auto r = runProcess(
        {"/bin/bash", (testing::sourceDir() / "scripts/make-folder").string(), folder.dir.string()},
        options);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [name, bytes] : own) {
        EXPECT_EQ(testing::readWholeFile(folder.dir / name), bytes) << name;
    }
    // The built interpreter, without its debugging information.
    EXPECT_GT(std::filesystem::file_size(folder.dir / "COMMAND.COM"), 1000u);
    EXPECT_LE(std::filesystem::file_size(folder.dir / "COMMAND.COM"),
              std::filesystem::file_size(testing::binDir() / "command"));
    for (const char* tool : {"WGET.EXE", "ZIP.EXE", "UNZIP.EXE"}) {
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(folder.dir / tool)))
            << tool << " is a real program of the folder";
    }
}

TEST(Program, RefusesToRunWithoutATerminal) {
    WorkingFolder folder;
    ProcessOptions options;
    options.cwd = folder.dir;
    const auto r = runProcess({(folder.dir / "ZENTIS.EXE").string()}, options);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Program, StartedInADeletedFolderSaysSoInsteadOfAborting) {
    TempFolder root;
    ProcessOptions options;
    options.cwd = root.path();
    const auto r =
        runProcess({"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\"",
                    (testing::binDir() / "zentis").string()},
                   options);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the current folder cannot be used"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
}

TEST(Program, BadSettingIsNamedBeforeAnyScreen) {
    struct Case {
        std::string ini;
        std::map<std::string, std::string> env;
        std::string named;
    };
    const Case cases[] = {
        {"DAT_HOST=evil.example;rm\n", {}, "DAT_HOST"},
        {"DRIVE_A=no/such/folder\n", {}, "DRIVE_A"},
        {"", {{"ZENTIS_DOS_VERSION", "ninety-eight"}}, "ZENTIS_DOS_VERSION"},
        // The value is quoted with its control codes masked: no ESC or BEL reaches the terminal.
        {"", {{"ZENTIS_DOS_VERSION", "9\x1b[2J\x07"}}, "ZENTIS_DOS_VERSION: \"9?[2J?\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        WorkingFolder folder;
        std::ofstream(folder.dir / "ZENTIS.INI") << c.ini;
        ProcessOptions options;
        options.cwd = folder.dir;
        options.env = c.env;
        const auto r = runProcess({(folder.dir / "ZENTIS.EXE").string()}, options);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A working folder that no drive holds would draw the main menu and then fail every command: the
// program refuses to start, before any screen, and names the setting to fix.
TEST(Program, AWorkingFolderOnNoDriveIsRefusedBeforeAnyScreen) {
    struct Case {
        std::string ini;
        std::map<std::string, std::string> env;
    };
    const Case cases[] = {
        {"DRIVE_C=../elsewhere\n", {}},
        {"DRIVE_C=..\n", {{"ZENTIS_DRIVE_C", "ELSEWHERE"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        WorkingFolder folder;
        std::filesystem::create_directories(folder.root.path() / "elsewhere");
        std::filesystem::create_directories(folder.dir / "ELSEWHERE");
        std::ofstream(folder.dir / "ZENTIS.INI") << c.ini;
        ProcessOptions options;
        options.cwd = folder.dir;
        options.env = c.env;
        const auto r = runProcess({(folder.dir / "ZENTIS.EXE").string()}, options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "zentis: the working folder " + folder.dir.string() +
                             " lies on no drive; map a drive to it or to a folder above it "
                             "(DRIVE_C in ZENTIS.INI, or ZENTIS_DRIVE_C)\n");
        EXPECT_EQ(r.out, "");
    }
}

// Start-up through the real command interpreter in a pseudo-terminal: VER writes VER.TXT, the
// version is read out of it, and the file is erased again.
TEST(StartUpWithInterpreter, ReadsTheVersionThatVerReports) {
    struct Case {
        const char* dosVersion;
        double expected;
    };
    for (const Case& c : {Case{"4.10.2222", 41}, Case{"4.90.3000", 49}, Case{"4.00.950", 40}}) {
        SCOPED_TRACE(c.dosVersion);
        WorkingFolder folder;
        std::filesystem::current_path(folder.dir);
        testing::EnvGuard env;
        env.set("ZENTIS_HOME", folder.dir.string());
        env.set("ZENTIS_DOS_VERSION", c.dosVersion);
        env.unset("COMSPEC");
        const dos::Settings settings = dos::loadSettings();
        dos::useSettings(settings);

        HeadlessBackend backend;
        Console console(backend);
        PtyCommands commands(console);
        App app{console, commands, settings};
        console.setColour(0, 0);
        console.clearScreen();
        probeWindowsVersion(app);
        EXPECT_EQ(app.state.windowsVersion, c.expected);
        EXPECT_FALSE(std::filesystem::exists(folder.dir / "VER.TXT"));
    }
}

// A literal piece goes from the program through the pseudo-terminal and COMMAND.COM to the
// program it names as one argument, byte for byte, and nothing in it is obeyed.
TEST(RunCommandWithInterpreter, LiteralPieceReachesTheProgramAsOneArgument) {
    WorkingFolder folder;
    std::filesystem::copy_file(testing::binDir() / "argprint", folder.dir / "ARGS.EXE");
    std::filesystem::current_path(folder.dir);
    testing::EnvGuard env;
    env.set("ZENTIS_HOME", folder.dir.string());
    env.unset("COMSPEC");
    dos::useSettings(dos::loadSettings());

    HeadlessBackend backend;
    Console console(backend);
    PtyCommands commands(console);
    const std::string piece = "C:\\MY FILES >OUT.TXT | %PATH% ; /DEL";
    CommandLine line("ARGS ");
    line.addLiteral(piece).add(" /SUB");
    EXPECT_EQ(line.display(), "ARGS " + piece + " /SUB");
    console.clearScreen();
    commands.runCommand(line);

    auto hex = [](std::string_view bytes) {
        std::string out;
        char two[3];
        for (unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    };
    std::vector<std::string> rows;
    for (int row = 1; row <= 4; ++row) {
        const std::string text = console.screen().rowText(row);
        rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    EXPECT_EQ(rows[1], hex(piece));
    EXPECT_EQ(rows[2], hex("/SUB"));
    EXPECT_EQ(rows[3], "");
    EXPECT_FALSE(std::filesystem::exists(folder.dir / "OUT.TXT"));
}

}  // namespace
}  // namespace zentis
