// The DAT update against a real FTP server on loopback, through the real command interpreter,
// wget and unzip of a working folder made by make-folder: what ends up in the folder, in OLDZIP$
// and on the screen.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "core/dispatcher.h"
#include "dos/dat_set.h"
#include "dos/settings.h"
#include "dos/update_work.h"
#include "platform/pty_runner.h"
#include "tests/env/env_guard.h"
#include "tests/support/folder_changes.h"
#include "tests/support/process.h"
#include "tests/support/read_file.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder.h"
#include "tests/support/zip_writer.h"
#include "tests/update/dat_server.h"
#include "update/update.h"

namespace zentis {
namespace {

using testing::DatServer;
using testing::processesWorkingIn;
using testing::readWholeFile;
using testing::textAt;
using testing::ZipMember;

// Keys go to the screens only, never to the commands they run; the screen is kept each time the
// program waits for a key.
class ScreenKeys : public HeadlessBackend {
  public:
    void present(const ScreenModel& screen) override {
        HeadlessBackend::present(screen);
        shown_ = screen;
    }
    Key readKey(int timeoutMs) override {
        if (timeoutMs == 0) {
            return {};
        }
        waits.push_back(shown_);
        return HeadlessBackend::readKey(timeoutMs);
    }
    std::string date() override {
        char text[16];
        const std::time_t now = std::time(nullptr);
        std::strftime(text, sizeof text, "%m-%d-%Y", std::localtime(&now));
        return text;
    }
    std::vector<ScreenModel> waits;

  private:
    ScreenModel shown_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Signature files as the scanner reads them: ClamAV body signatures, one per line.
const std::string kOldScanDat = "Zentis.Test.Old:0:*:5a454e5449532d4f4c44\n";
const std::string kNewScanDat =
    "Zentis.Test.Old:0:*:5a454e5449532d4f4c44\n"
    "Zentis.Test.NewSet:0:*:5a454e5449532d4e45572d534554\n";
const std::string kNamesDat =
    "# The names of the new set.\nZentis.Test.Names:0:*:4e414d45532d534554\n";

// The working folder with the DAT server as its DAT_HOST, made the current folder of the test.
struct UpdateFolder : testing::WorkingFolder {
    testing::EnvGuard env;
    dos::Settings settings;

    explicit UpdateFolder(const DatServer& server, const std::string& moreSettings = "")
        : WorkingFolder("DAT_HOST=" + server.host() + "\n" + moreSettings) {
        std::filesystem::current_path(dir);
        env.set("ZENTIS_HOME", dir.string());
        env.unset("COMSPEC");
        env.unset("ZENTIS_DAT_HOST");
        settings = dos::loadSettings();
        dos::useSettings(settings);
    }
    // The names in the folder that equal `name` without regard to case.
    std::vector<std::string> spellings(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string n = entry.path().filename().string();
            if (n.size() == name.size() && strncasecmp(n.c_str(), name.c_str(), n.size()) == 0) {
                found.push_back(n);
            }
        }
        return found;
    }
};

// Waits until no process but those in `except` works in `dir`: each end is waited for as it comes
// (a pidfd), then the folder is looked at again; false after `limit`.
bool waitUntilNoneWorksIn(const std::filesystem::path& dir, const std::vector<pid_t>& except,
                          std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::vector<pid_t> working = processesWorkingIn(dir, except);
        if (working.empty()) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, working.front(), 0));
        if (ended >= 0) {
            pollfd p{ended, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()) + 1);
            ::close(ended);
        }
    }
}

// The command lines of `pids`, one per line.
std::string describe(const std::vector<pid_t>& pids) {
    std::string text;
    for (const pid_t pid : pids) {
        std::string line = testing::readWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        text += "\n  " + std::to_string(pid) + ": " + line;
    }
    return text;
}

// The parent of `pid`, 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
    const std::string stat = testing::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    int parent = 0;
    return close != std::string::npos &&
                   std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1
               ? static_cast<pid_t>(parent)
               : 0;
}

// The program's screens over the real command runner.
struct Program {
    ScreenKeys backend;
    Console console{backend};
    PtyCommands commands{console};
    App app;
    explicit Program(const dos::Settings& settings) : app{console, commands, settings} {
        app.recoveryInstalled = true;
        app.menu.update = {checkDatUpdate};
    }
    const ScreenModel& screen() const { return console.screen(); }
    // One update check up to the main menu after it, the prompt answered with a key; returns
    // the screen at the prompt.
    ScreenModel check() {
        backend.waits.clear();
        backend.pushKey(" ");
        try {
            runScreens(app, Step{checkDatUpdate});
        } catch (const ScriptExhausted&) {
        }
        EXPECT_EQ(backend.waits.size(), 2u);
        EXPECT_EQ(textAt(screen(), 5, 20, 38), "Press a letter key to select from menu");
        return backend.waits.empty() ? ScreenModel{} : backend.waits.front();
    }
    // Scans C:\DATA as the scan run does and returns the scanner's report.
    std::string scanData(const UpdateFolder& folder) {
        commands.runCommand("SCANPM C:\\DATA /SUB /ALL /REPORT=SCANPM.LOG");
        return folder.read("SCANPM.LOG");
    }
    bool obtained(const ScreenModel& s, const std::string& number) {
        return textAt(s, 10, 32, 17) == "DAT " + number + " OBTAINED";
    }
    bool failed(const ScreenModel& s, const std::string& number) {
        return textAt(s, 10, 26, 30) == "DAT " + number + " COULD NOT BE OBTAINED";
    }
    bool noneNew(const ScreenModel& s) {
        return textAt(s, 10, 28, 25) == "NO NEW DAT FILE AVAILABLE";
    }
};

class DatServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new DatServer({"dat-0005.zip"}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { server_->clear(); }
    static void serve(const std::string& name, const std::vector<ZipMember>& members) {
        writeFile(server_->datFolder() / name, testing::deflatedZipBytes(members));
    }
    static DatServer* server_;
};
DatServer* DatServerTest::server_ = nullptr;

TEST_F(DatServerTest, ObtainsTheNewSetAndThenNoneIsNew) {
    serve("dat-0001.zip", {{"SCAN.DAT", kOldScanDat}});
    serve("dat-0002.zip", {{"SCAN.DAT", kNewScanDat}, {"NAMES.DAT", kNamesDat}});
    UpdateFolder folder(*server_);
    writeFile(folder.dir / "OLDZIP$", "0001\r\n12-01-2026\r\n");
    writeFile(folder.dir / "scan.dat", kOldScanDat);
    std::filesystem::create_directory(folder.root.path() / "DATA");
    writeFile(folder.root.path() / "DATA/NEWSET.COM", "a file holding ZENTIS-NEW-SET inside");
    Program program(folder.settings);
    loadUpdateRecord(program.app.state);
    // The old set does not know the sample.
    const std::string before = program.scanData(folder);
    EXPECT_NE(before.find("Files scanned:  1"), std::string::npos) << before;
    EXPECT_EQ(before.find("Zentis.Test.NewSet"), std::string::npos) << before;

    EXPECT_TRUE(program.obtained(program.check(), "0002"));
    const std::string today = program.backend.date();
    EXPECT_EQ(folder.read("OLDZIP$"), "0002\r\n" + today + "\r\n");
    EXPECT_EQ(program.app.state.lastDatNumber, "0002");
    EXPECT_EQ(program.app.state.lastDatDate, today);
    EXPECT_EQ(folder.spellings("SCAN.DAT"), std::vector<std::string>{"SCAN.DAT"});
    EXPECT_EQ(folder.read("SCAN.DAT"), kNewScanDat);
    EXPECT_EQ(folder.read("NAMES.DAT"), kNamesDat);
    EXPECT_FALSE(folder.exists("dat-0002.zip"));
    EXPECT_FALSE(folder.exists("dir.txt"));
    EXPECT_FALSE(folder.exists(".listing"));

    // The scanner now loads the new set, and the new signature names the sample.
    const std::string after = program.scanData(folder);
    EXPECT_NE(after.find("C:\\DATA\\NEWSET.COM  Infected: Zentis.Test.NewSet"), std::string::npos)
        << after;
    EXPECT_NE(after.find("NAMES.DAT"), std::string::npos) << after;

    // The listing is unchanged: nothing new.
    EXPECT_TRUE(program.noneNew(program.check()));
    EXPECT_EQ(folder.read("OLDZIP$"), "0002\r\n" + today + "\r\n");
}

// An archive made with the system's zip that also carries programs, a folder and a link: only
// its top-level DAT file is extracted; the programs of the working folder stay as they were.
TEST_F(DatServerTest, NeverExtractsProgramsFoldersOrLinks) {
    const std::filesystem::path work = server_->datFolder() / "build";
    std::filesystem::create_directories(work / "SUB");
    writeFile(work / "SCANPM.EXE", "#!/bin/sh\necho replaced\n");
    writeFile(work / "COMMAND.COM", "replaced");
    writeFile(work / "ZENTIS.EXE", "replaced");
    writeFile(work / "SCAN.DAT", kNewScanDat);
    writeFile(work / "SUB/INNER.DAT", "inner");
    std::filesystem::create_symlink("/etc/hostname", work / "LINK.DAT");
    testing::ProcessOptions options;
    options.cwd = work;
    const auto zip =
        testing::runProcess({"/usr/bin/zip", "-q", "-y", "-r", "../dat-0003.zip", "SCANPM.EXE",
                             "COMMAND.COM", "ZENTIS.EXE", "SCAN.DAT", "SUB", "LINK.DAT"},
                            options);
    ASSERT_EQ(zip.status, 0) << zip.err;
    std::filesystem::remove_all(work);

    UpdateFolder folder(*server_);
    std::map<std::string, std::string> programs;
    for (const char* name : {"SCANPM.EXE", "COMMAND.COM", "ZENTIS.EXE"}) {
        programs[name] = folder.read(name);
    }
    Program program(folder.settings);
    EXPECT_TRUE(program.obtained(program.check(), "0003"));
    for (const auto& [name, bytes] : programs) {
        EXPECT_TRUE(folder.read(name) == bytes) << name << " was replaced";
    }
    EXPECT_EQ(folder.read("SCAN.DAT"), kNewScanDat);
    EXPECT_FALSE(folder.exists("SUB"));
    EXPECT_FALSE(std::filesystem::is_symlink(folder.dir / "LINK.DAT"));
    EXPECT_FALSE(folder.exists("LINK.DAT"));
}

// A damaged archive and one the server lists but does not hand out: the failure is shown, the
// DAT files and OLDZIP$ stay, no archive is left, and the next check tries again.
TEST_F(DatServerTest, AFailedDownloadLeavesEverythingAndIsTriedAgain) {
    const std::string whole =
        testing::deflatedZipBytes({{"SCAN.DAT", kNewScanDat + std::string(3000, '#')}});
    struct Case {
        const char* what;
        std::string number;
        std::string bytes;
    };
    const Case cases[] = {
        {"damaged", "0004", whole.substr(0, whole.size() - 40)},
        {"refused by the server", "0005", whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_->clear();
        serve("dat-0001.zip", {{"SCAN.DAT", kOldScanDat}});
        writeFile(server_->datFolder() / ("dat-" + c.number + ".zip"), c.bytes);
        UpdateFolder folder(*server_);
        writeFile(folder.dir / "OLDZIP$", "0001\r\n12-01-2026\r\n");
        writeFile(folder.dir / "SCAN.DAT", kOldScanDat);
        Program program(folder.settings);
        loadUpdateRecord(program.app.state);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            EXPECT_TRUE(program.failed(program.check(), c.number));
            EXPECT_EQ(folder.read("OLDZIP$"), "0001\r\n12-01-2026\r\n");
            EXPECT_EQ(folder.read("SCAN.DAT"), kOldScanDat);
            EXPECT_TRUE(folder.spellings("dat-" + c.number + ".zip").empty());
            EXPECT_TRUE(folder.spellings("dat-" + c.number + ".zip.1").empty());
            EXPECT_EQ(program.app.state.lastDatNumber, "0001");
        }
    }
}

// A set whose one signature matches every 64-bit ELF file would have /DEL delete the scanner and
// the program: the proof scans the working folder's programs with it and refuses it by name.
TEST_F(DatServerTest, ASetThatTakesTheWorkingFoldersProgramsForVirusesIsRefused) {
    serve("dat-0006.zip", {{"ELF.DAT", "Zentis.Test.Elf64:0:0:7f454c4602\n"}});
    UpdateFolder folder(*server_);
    writeFile(folder.dir / "OLDZIP$", "0001\r\n12-01-2026\r\n");
    Program program(folder.settings);
    loadUpdateRecord(program.app.state);
    const ScreenModel shown = program.check();
    EXPECT_TRUE(program.failed(shown, "0006"));
    std::string reason;
    for (int row = 14; row <= 21; ++row) {
        reason += textAt(shown, row, 5, 72) + "\n";
    }
    EXPECT_NE(reason.find("It takes the programs of the working folder for viruses:"),
              std::string::npos)
        << reason;
    EXPECT_NE(reason.find("Zentis.Test.Elf64 finds ZENTIS.EXE, COMMAND.COM, SCANPM.EXE, "),
              std::string::npos)
        << reason;
    EXPECT_NE(reason.find("WGET.EXE"), std::string::npos) << reason;
    EXPECT_FALSE(folder.exists("ELF.DAT"));
    EXPECT_EQ(folder.read("OLDZIP$"), "0001\r\n12-01-2026\r\n");
}

// A listing the fetcher stopped at DAT_SIZE_LIMIT came from a server that was reached; a port
// where nothing listens is named in the reason.
TEST_F(DatServerTest, AFailedListingIsNamedForItsCauseAndTheServerTried) {
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "dat-%04d.zip", i + 100);
        serve(name, {{"SCAN.DAT", kOldScanDat}});
    }
    {
        UpdateFolder folder(*server_, "DAT_SIZE_LIMIT=1K\n");
        Program program(folder.settings);
        const ScreenModel shown = program.check();
        EXPECT_EQ(textAt(shown, 10, 26, 29), "FTP LISTING COULD NOT BE READ");
        std::string reason;
        for (int row = 14; row <= 21; ++row) {
            reason += textAt(shown, row, 5, 72) + "\n";
        }
        EXPECT_NE(reason.find("The listing was not received from " + server_->host() + "."),
                  std::string::npos)
            << reason;
        EXPECT_NE(reason.find("larger than DAT_SIZE_LIMIT"), std::string::npos) << reason;
    }
    // A port that is bound but not listened on refuses every connection.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string refusing = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    UpdateFolder folder(*server_);
    writeFile(folder.dir / "ZENTIS.INI", "DRIVE_C=..\nFTP_TRIES=1\nDAT_HOST=" + refusing + "\n");
    folder.settings = dos::loadSettings();
    dos::useSettings(folder.settings);
    Program program(folder.settings);
    const ScreenModel shown = program.check();
    ::close(bound);
    EXPECT_EQ(textAt(shown, 10, 25, 31), "FTP SERVER COULD NOT BE REACHED");
    EXPECT_EQ(textAt(shown, 14, 5, 35 + refusing.size()),
              "The listing was not received from " + refusing + ".");
}

// Signed archives: the server signs with a key made by minisign, the working folder holds the
// public key and DAT_KEY names it. A signed archive is obtained; a missing signature, one that
// does not match the archive and one made with another key are refused with the reason, before
// anything is extracted.
class SignedDatServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists("/usr/bin/minisign")) {
            return;
        }
        keys_ = new testing::TempDir("zentis-keys-");
        for (const char* name : {"server", "other"}) {
            const auto made = testing::runProcess({"/usr/bin/minisign", "-G", "-W", "-p",
                                                   (keys_->path() / name).string() + ".pub", "-s",
                                                   (keys_->path() / name).string() + ".key"});
            ASSERT_EQ(made.status, 0) << made.err;
        }
        server_ = new DatServer({"dat-0007.sig"}, keys_->path() / "server.key");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete keys_;
        keys_ = nullptr;
    }
    void SetUp() override {
        if (server_ == nullptr) {
            GTEST_SKIP() << "minisign is not installed";
        }
        server_->clear();
    }
    static void serve(const std::string& name, const std::string& bytes) {
        writeFile(server_->datFolder() / name, bytes);
    }
    // Signs the archive `name` of the server with the key `key` ("server" or "other").
    static void sign(const std::string& name, const std::string& key) {
        const std::filesystem::path archive = server_->datFolder() / name;
        std::filesystem::path sig = archive;
        sig.replace_extension(".sig");
        const auto made = testing::runProcess({"/usr/bin/minisign", "-S", "-s",
                                               (keys_->path() / key).string() + ".key", "-m",
                                               archive.string(), "-x", sig.string()});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static testing::TempDir* keys_;
    static DatServer* server_;
};
testing::TempDir* SignedDatServerTest::keys_ = nullptr;
DatServer* SignedDatServerTest::server_ = nullptr;

TEST_F(SignedDatServerTest, OnlyAnArchiveSignedWithTheKeyIsObtained) {
    const std::string set = testing::deflatedZipBytes({{"SCAN.DAT", kNewScanDat}});
    struct Case {
        const char* what;
        std::string number;
        std::function<void()> prepare;  // after the archive is served
        const char* reason;             // the first row of the reason; empty: obtained
    };
    const Case cases[] = {
        {"signed by the server's key", "0002", [] {}, ""},
        {"no signature on the server", "0007", [] {},
         "Its signature dat-0007.sig was not received from 127.0.0.1:"},
        {"changed after it was signed", "0008",
         [&] {
             sign("dat-0008.zip", "server");
             serve("dat-0008.zip", testing::deflatedZipBytes({{"SCAN.DAT", kOldScanDat}}));
         },
         "Its signature does not match it: it is not the archive the key signed."},
        {"signed with another key", "0009", [] { sign("dat-0009.zip", "other"); },
         "It is signed with another key (ID "},
        {"an old signed archive under a new number", "0010",
         [&] {
             sign("dat-0002.zip", "server");
             std::filesystem::rename(server_->datFolder() / "dat-0002.sig",
                                     server_->datFolder() / "dat-0010.sig");
         },
         "Its signature was made for dat-0002.zip, not for dat-0010.zip."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_->clear();
        serve("dat-0002.zip", set);
        serve("dat-" + c.number + ".zip", set);
        c.prepare();
        UpdateFolder folder(*server_, "DAT_KEY=DATKEY.PUB\n");
        std::filesystem::copy_file(keys_->path() / "server.pub", folder.dir / "DATKEY.PUB");
        writeFile(folder.dir / "OLDZIP$", "0001\r\n12-01-2026\r\n");
        writeFile(folder.dir / "SCAN.DAT", kOldScanDat);
        Program program(folder.settings);
        loadUpdateRecord(program.app.state);
        const ScreenModel shown = program.check();
        const std::string sig = "dat-" + c.number + ".sig";
        EXPECT_TRUE(folder.spellings(sig).empty());
        EXPECT_TRUE(folder.spellings("dat-" + c.number + ".zip").empty());
        if (*c.reason == '\0') {
            EXPECT_TRUE(program.obtained(shown, c.number));
            EXPECT_EQ(textAt(shown, 14, 5, 45), "Its signature was checked with DATKEY.PUB (ke");
            EXPECT_EQ(folder.read("SCAN.DAT"), kNewScanDat);
            continue;
        }
        EXPECT_TRUE(program.failed(shown, c.number));
        EXPECT_EQ(textAt(shown, 14, 5, std::strlen(c.reason)), c.reason);
        EXPECT_EQ(folder.read("SCAN.DAT"), kOldScanDat);
        EXPECT_EQ(folder.read("OLDZIP$"), "0001\r\n12-01-2026\r\n");
        EXPECT_FALSE(folder.exists("DATNEW.$$$"));
    }
}

// The real program in a real terminal: U on the main menu obtains the new set, the menu's last
// line then names it with today's date, and the scan that S starts uses it.
TEST_F(DatServerTest, MainMenuNamesTheNewSetInARealTerminal) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    serve("dat-0001.zip", {{"SCAN.DAT", kOldScanDat}});
    serve("dat-0002.zip", {{"SCAN.DAT", kNewScanDat}});
    UpdateFolder folder(*server_);
    std::filesystem::create_directory(folder.root.path() / "DATA");
    writeFile(folder.root.path() / "DATA/NEWSET.COM", "a file holding ZENTIS-NEW-SET inside");
    testing::Tmux tmux((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
    ASSERT_TRUE(tmux.waitForAt(20, 21, "Last DAT update: None"));
    tmux.sendKeys({"u"});
    ASSERT_TRUE(tmux.waitForAt(10, 32, "DAT 0002 OBTAINED"));
    EXPECT_TRUE(tmux.waitForAt(12, 29, "PRESS ANY KEY FOR MENU"));
    tmux.sendKeys({"Space"});
    EXPECT_TRUE(tmux.waitForAt(20, 21, "Last DAT update: " + ScreenKeys().date() + "  DAT 0002"));
    EXPECT_EQ(folder.read("SCAN.DAT"), kNewScanDat);

    // A scan with the default options now finds the sample that only the new set names.
    tmux.sendKeys({"s"});
    ASSERT_TRUE(tmux.waitFor("Press V to (V)iew log file or M for (M)ain menu"));
    EXPECT_NE(folder.read("SCANPM.LOG").find("C:\\DATA\\NEWSET.COM  Infected: Zentis.Test.NewSet"),
              std::string::npos)
        << folder.read("SCANPM.LOG");
    tmux.sendKeys({"m"});
    ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu"));
    tmux.sendKeys({"e"});
    // (When the program has ended, tmux's note below the screen may scroll it up a row.)
    EXPECT_TRUE(tmux.waitFor("Program terminated"));
}

// Two copies of the real program in one working folder: while the first one's update holds the
// folder (its result screen still waits for a key), the second one's U is told that an update is
// running and changes nothing, and a scan it starts meanwhile loads the first one's new set.
// Once the first one has finished, the second one's U updates again.
TEST_F(DatServerTest, TwoCopiesInOneFolderUpdateOneAtATime) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    serve("dat-0001.zip", {{"SCAN.DAT", kOldScanDat}});
    serve("dat-0002.zip", {{"SCAN.DAT", kNewScanDat}});
    UpdateFolder folder(*server_);
    std::filesystem::create_directory(folder.root.path() / "DATA");
    writeFile(folder.root.path() / "DATA/NEWSET.COM", "a file holding ZENTIS-NEW-SET inside");
    testing::Tmux first((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
    testing::Tmux second((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
    ASSERT_TRUE(first.waitForAt(20, 21, "Last DAT update: None"));
    ASSERT_TRUE(second.waitForAt(20, 21, "Last DAT update: None"));
    first.sendKeys({"u"});
    ASSERT_TRUE(first.waitForAt(10, 32, "DAT 0002 OBTAINED"));
    ASSERT_TRUE(first.waitForAt(12, 29, "PRESS ANY KEY FOR MENU"));

    second.sendKeys({"u"});
    ASSERT_TRUE(second.waitForAt(10, 25, "A DAT UPDATE IS ALREADY RUNNING"));
    EXPECT_TRUE(second.waitFor("Another copy of the program is updating the DAT files"));
    EXPECT_TRUE(folder.exists("dir.txt")) << "the first copy's listing stays";
    second.sendKeys({"Space"});
    ASSERT_TRUE(second.waitForAt(5, 20, "Press a letter key to select from menu"));
    second.sendKeys({"s"});
    ASSERT_TRUE(second.waitFor("Press V to (V)iew log file or M for (M)ain menu"));
    EXPECT_NE(folder.read("SCANPM.LOG").find("C:\\DATA\\NEWSET.COM  Infected: Zentis.Test.NewSet"),
              std::string::npos)
        << folder.read("SCANPM.LOG");
    second.sendKeys({"m"});
    ASSERT_TRUE(second.waitForAt(5, 20, "Press a letter key to select from menu"));

    first.sendKeys({"Space"});
    ASSERT_TRUE(first.waitFor("Last DAT update: " + ScreenKeys().date() + "  DAT 0002"));
    second.sendKeys({"u"});
    ASSERT_TRUE(second.waitForAt(10, 32, "DAT 0002 OBTAINED"));
    EXPECT_EQ(folder.read("SCAN.DAT"), kNewScanDat);
    EXPECT_EQ(folder.read("OLDZIP$").substr(0, 6), "0002\r\n");
}

// The update killed (as kill -9 would end it) at every point of a real run that can be seen from
// outside: once the listing, the archive, the staging folder, a staged file or the engine's word
// is there, once a DAT has changed, and once OLDZIP$ has. Whatever the moment, the next start finds
// the whole old set with the old OLDZIP$, or the whole new set with the new one.
TEST_F(DatServerTest, AKillAtAnyMomentOfARealUpdateLeavesTheWholeOldOrTheWholeNewSet) {
    if (!testing::Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    serve("dat-0002.zip", {{"SCAN.DAT", kNewScanDat}, {"NAMES.DAT", kNamesDat}});
    namespace fs = std::filesystem;
    struct Point {
        const char* what;
        std::function<bool(const fs::path&)> reached;
    };
    const auto holds = [](const fs::path& p, const std::string& text) {
        return readWholeFile(p) == text;
    };
    const Point points[] = {
        {"the listing", [](const fs::path& d) { return fs::exists(d / "dir.txt"); }},
        {"the archive", [](const fs::path& d) { return fs::exists(d / "dat-0002.zip"); }},
        {"the staging folder", [](const fs::path& d) { return fs::exists(d / "DATNEW.$$$"); }},
        {"a staged file",
         [](const fs::path& d) { return fs::exists(d / "DATNEW.$$$" / "NAMES.DAT"); }},
        {"the engine's word", [](const fs::path& d) { return fs::exists(d / "DATTEST.TXT"); }},
        {"a DAT replaced", [&](const fs::path& d) { return holds(d / "SCAN.DAT", kNewScanDat); }},
        {"OLDZIP$ written",
         [](const fs::path& d) { return readWholeFile(d / "OLDZIP$").rfind("0002", 0) == 0; }},
    };
    int killedMidway = 0;
    for (const Point& p : points) {
        SCOPED_TRACE(p.what);
        UpdateFolder folder(*server_);
        writeFile(folder.dir / "SCAN.DAT", kOldScanDat);
        writeFile(folder.dir / "OLDZIP$", "0001\r\n01-01-2026\r\n");
        std::map<std::string, std::string> before;
        for (const auto& e : fs::directory_iterator(folder.dir)) {
            if (e.is_regular_file() && strcasecmp(e.path().extension().c_str(), ".DAT") == 0) {
                before[e.path().filename().string()] = readWholeFile(e.path());
            }
        }
        testing::Tmux tmux((folder.dir / "ZENTIS.EXE").string(), 80, 25, folder.dir);
        ASSERT_TRUE(tmux.waitForAt(20, 21, "Last DAT update: 01-01-2026  DAT 0001"));
        const pid_t pid = tmux.panePid();
        ASSERT_GT(pid, 0);
        // The tmux server was started from the folder too; it stays.
        const pid_t server = parentOf(pid);
        testing::FolderChanges changes(folder.dir);
        tmux.sendKeys({"u"});
        changes.waitUntil([&] { return p.reached(folder.dir); }, std::chrono::seconds(20));
        ::kill(pid, SIGKILL);
        // The children lose their terminal with the program and end (each works in the folder
        // until then). One still there after two seconds has done all it would do to the folder
        // (seen: a sanitized program spinning in its leak check at exit, its helper gone with the
        // hang-up) and is ended, as the machine's restart would end it; the next start recovers.
        if (!waitUntilNoneWorksIn(folder.dir, {server}, std::chrono::seconds(2))) {
            for (const pid_t left : processesWorkingIn(folder.dir, {server})) {
                ::kill(left, SIGKILL);
            }
            EXPECT_TRUE(waitUntilNoneWorksIn(folder.dir, {server}, std::chrono::seconds(10)))
                << describe(processesWorkingIn(folder.dir, {server}));
        }
        dos::datset::recoverDatSet(folder.dir);
        // As the next start does: the work files of the killed update go.
        dos::updatework::removeLeftovers(folder.dir);
        for (const char* left : {"dir.txt", "dat-0002.zip", "WGET.LOG", "DATTEST.TXT"}) {
            EXPECT_FALSE(folder.exists(left)) << left;
        }
        std::map<std::string, std::string> after;
        for (const auto& e : fs::directory_iterator(folder.dir)) {
            if (strcasecmp(e.path().extension().c_str(), ".DAT") == 0) {
                after[e.path().filename().string()] = readWholeFile(e.path());
            }
        }
        std::map<std::string, std::string> expectedNew = before;
        expectedNew["SCAN.DAT"] = kNewScanDat;
        expectedNew["NAMES.DAT"] = kNamesDat;
        const std::string record = folder.read("OLDZIP$");
        if (record.rfind("0001", 0) == 0) {
            EXPECT_EQ(after, before) << "OLDZIP$ names the old set";
            ++killedMidway;
        } else {
            EXPECT_EQ(record.substr(0, 6), "0002\r\n");
            EXPECT_EQ(after, expectedNew) << "OLDZIP$ names the new set";
        }
        EXPECT_FALSE(folder.exists("DATNEW.$$$"));
        EXPECT_FALSE(folder.exists("DATSWAP$"));
    }
    // The early points end with the old set: the test did kill updates midway.
    EXPECT_GE(killedMidway, 3);
}

}  // namespace
}  // namespace zentis
