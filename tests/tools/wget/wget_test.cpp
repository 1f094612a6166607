// WGET.EXE run for real against the DAT server on loopback (scripts/dat-server), on temporary
// drives: the update check's listing into DIR.TXT, the archive stored under its own name over one
// of another case, a failed fetch that leaves the old file, -O through the drive map and never
// through a link, an end by a signal; and the fetcher's and UNZIP's progress shown on the screen
// through the pseudo-terminal and the real command interpreter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "../adapter_fixture.h"
#include "headless_backend.h"
#include "platform/pty_runner.h"
#include "scripted_commands.h"
#include "tools/wget/wget_arguments.h"

namespace {

using adaptertest::AdapterTest;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class Wget : public AdapterTest {
  protected:
    void SetUp() override {
        AdapterTest::SetUp();
        if (::access("/usr/bin/python3", X_OK) != 0 ||
            zentis::testing::runProcess({"/usr/bin/python3", "-c", "import pyftpdlib"}).status !=
                0) {
            GTEST_SKIP() << "python3-pyftpdlib is not installed";
        }
        make("ftp/pub/datfiles/english/dat-4711.zip",
             adaptertest::zipBytes({{"AVV.DAT", "new avv"}, {"NAMES.DAT", "new names"}}));
        make("ftp/pub/datfiles/english/dat-4690.zip", "older");
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        server_ = ::fork();
        if (server_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string ftp = (root_ / "ftp").string();
            const std::string server =
                (zentis::testing::sourceDir() / "scripts/dat-server").string();
            ::execl("/usr/bin/python3", "python3", server.c_str(), ftp.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        int port = 0;
        ASSERT_EQ(std::fscanf(in, "%d", &port), 1);
        std::fclose(in);
        host_ = "127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
        AdapterTest::TearDown();
    }
    std::string folderUrl() const { return "ftp://" + host_ + "/pub/datfiles/english/"; }

    pid_t server_ = -1;
    std::string host_;
};

TEST_F(Wget, TheListingLandsInDirTxtReplacingOneOfAnotherCase) {
    make("c/WORK/DIR.TXT", "a listing of an earlier check");
    const auto r = run("wget", {"-nv", "-O", "dir.txt", folderUrl()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names("c/WORK"), Names{"DIR.TXT"});
    const std::string listing = read("c/WORK/DIR.TXT");
    EXPECT_NE(listing.find("dat-4711.zip"), std::string::npos) << listing;
    EXPECT_NE(listing.find("dat-4690.zip"), std::string::npos) << listing;
}

TEST_F(Wget, TheArchiveIsStoredUnderItsNameOverOneOfAnotherCase) {
    make("c/WORK/DAT-4711.ZIP", "a partial earlier download");
    const auto r = run("wget", {folderUrl() + "dat-4711.zip"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names("c/WORK"), Names{"DAT-4711.ZIP"});
    EXPECT_EQ(read("c/WORK/DAT-4711.ZIP"), read("ftp/pub/datfiles/english/dat-4711.zip"));
}

TEST_F(Wget, AFailedFetchLeavesTheOldFileWhole) {
    make("c/WORK/dat-9999.zip", "kept");
    const auto r = run("wget", {folderUrl() + "dat-9999.zip"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(names("c/WORK"), Names{"dat-9999.zip"});
    EXPECT_EQ(read("c/WORK/dat-9999.zip"), "kept");
}

TEST_F(Wget, OutputGoesThroughTheDriveMapAndNeverThroughALink) {
    make("outside/target.txt", "outside file");
    fs::create_symlink(root_ / "outside/target.txt", cwd_ / "dir.txt");
    ASSERT_EQ(run("wget", {"-q", "-O", "DIR.TXT", folderUrl()}).status, 0);
    EXPECT_EQ(read("outside/target.txt"), "outside file");
    EXPECT_FALSE(fs::is_symlink(cwd_ / "dir.txt"));
    EXPECT_NE(read("c/WORK/dir.txt").find("dat-4711.zip"), std::string::npos);

    ASSERT_EQ(run("wget", {"-q", "-OA:\\LIST.TXT", folderUrl()}).status, 0);
    EXPECT_NE(read("a/LIST.TXT").find("dat-4711.zip"), std::string::npos);
    ASSERT_EQ(run("wget", {"-q", "--output-document=\\ROOT.TXT", folderUrl()}).status, 0);
    EXPECT_TRUE(fs::exists(root_ / "c/ROOT.TXT")) << "a rooted name stays on its drive";
    const auto notReady = run("wget", {"-q", "-O", "B:\\X.TXT", folderUrl()});
    EXPECT_EQ(notReady.status, 3);
    EXPECT_NE(notReady.err.find("Not ready reading drive B"), std::string::npos) << notReady.err;
}

// Hostile trees in the place -O names (a link out is in the test above): nothing outside the
// drive changes, and a refusal comes before the fetch and says why.
TEST_F(Wget, HostileTreesChangeNothingOutsideTheDrive) {
    const fs::path outside = root_ / "outside";
    const struct {
        const char* what;
        std::function<void()> setup;
        const char* output;
        int status;
        const char* said;
    } cases[] = {
        {"a hard link to an outside file",
         [&] { fs::create_hard_link(outside / "x.txt", cwd_ / "DIR.TXT"); }, "DIR.TXT", 0, ""},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo((cwd_ / "DIR.TXT").c_str(), 0644), 0); }, "dir.txt", 3,
         "dir.txt is a pipe or device, not a file; it was left alone"},
        {"a read-only file",
         [&] {
             make("c/WORK/DIR.TXT", "old");
             fs::permissions(cwd_ / "DIR.TXT", fs::perms::owner_read);
         },
         "DIR.TXT", 3, "DIR.TXT is read-only (Access denied)"},
        {"a folder on the way leads out",
         [&] { fs::create_directory_symlink(outside / "dir", cwd_ / "SUB"); }, "SUB\\DIR.TXT", 3,
         "Path not found - SUB\\DIR.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(outside / "dir");
        make("outside/x.txt", "outside file");
        c.setup();
        const auto outsideBefore = adaptertest::treeState(outside);
        const auto driveBefore = adaptertest::treeState(root_ / "c");
        const auto r = run("wget", {"-q", "-O", c.output, folderUrl()});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(adaptertest::treeState(outside), outsideBefore);
        EXPECT_EQ(adaptertest::leftovers(cwd_), Names{});
        if (c.status != 0) {
            EXPECT_EQ(adaptertest::treeState(root_ / "c"), driveBefore);
        } else {
            struct stat st {};
            ASSERT_EQ(::lstat((cwd_ / "DIR.TXT").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1);
            EXPECT_NE(read("c/WORK/DIR.TXT").find("dat-4711.zip"), std::string::npos);
        }
        fs::remove_all(outside);
        for (const auto& n : names("c/WORK")) {
            fs::remove_all(cwd_ / n);
        }
    }
}

TEST_F(Wget, OptionsThatReachPastTheDrivesAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"-i", "/etc/hosts"}, "option -i is not supported"},
        {{"-P", "/tmp", "URL"}, "option -P is not supported"},
        {{"-e", "output_document=/tmp/x", "URL"}, "option -e is not supported"},
        {{"--execute=robots=off", "URL"}, "option --execute=robots=off is not supported"},
        {{"-o", "log.txt", "URL"}, "option -o is not supported"},
        {{"file:///etc/passwd"}, "is not an ftp://, http:// or https:// address"},
        {{"-O"}, "option -O needs a file name"},
        {{"-t", "many", "URL"}, "needs a number"},
        {{"-nv"}, "missing URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = c.args;
        for (auto& a : args) {
            if (a == "URL") {
                a = folderUrl();
            }
        }
        const auto r = run("wget", args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_EQ(names("c/WORK"), Names{});
}

// The update's commands as the program runs them: through COMMAND.COM in the pseudo-terminal,
// the programs' own output shown on the screen.
TEST_F(Wget, TheUpdatesCommandsShowTheirProgressOnTheScreen) {
    fs::copy_file(zentis::testing::binDir() / "dos-wget", cwd_ / "WGET.EXE");
    fs::copy_file(zentis::testing::binDir() / "dos-unzip", cwd_ / "UNZIP.EXE");
    fs::copy_file(zentis::testing::binDir() / "command", cwd_ / "COMMAND.COM");
    make("c/WORK/avv.dat", "old avv");
    const std::string home = root_.string();
    const std::string here = fs::current_path().string();
    ASSERT_EQ(::chdir(cwd_.c_str()), 0);
    ::setenv("ZENTIS_HOME", home.c_str(), 1);
    ::unsetenv("COMSPEC");
    zentis::HeadlessBackend backend;
    zentis::Console console(backend);
    zentis::PtyCommands commands(console);
    const auto screenHas = [&](const std::string& text) {
        for (int row = 1; row <= 25; ++row) {
            if (console.screen().rowText(row).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    commands.runCommand("wget ftp://" + host_ + "/pub/datfiles/english/dat-4711.zip");
    EXPECT_TRUE(screenHas("saved [")) << "the fetcher's report is on the screen";
    console.clearScreen();
    commands.runCommand("UNZIP -o dat-4711.zip *.DAT");
    EXPECT_TRUE(screenHas("Archive:  dat-4711.zip"));
    EXPECT_TRUE(screenHas("AVV.DAT"));
    ::unsetenv("ZENTIS_HOME");
    ASSERT_EQ(::chdir(here.c_str()), 0);
    EXPECT_EQ(read("c/WORK/avv.dat"), "new avv");
    EXPECT_EQ(read("c/WORK/NAMES.DAT"), "new names");
    EXPECT_FALSE(fs::exists(cwd_ / "AVV.DAT") && fs::exists(cwd_ / "avv.dat") &&
                 !fs::equivalent(cwd_ / "AVV.DAT", cwd_ / "avv.dat"));
}

TEST_F(Wget, EndedWhileItWaitsItLeavesNoWorkFolderBehind) {
    // A server that takes the connection and says nothing: the fetcher waits for its greeting.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), size), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/x.zip";
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string program = (zentis::testing::binDir() / "dos-wget").string();
        const std::string home = root_.string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::setenv("ZENTIS_HOME", home.c_str(), 1);
            if (::chdir(cwd_.c_str()) == 0) {
                ::execl(program.c_str(), "WGET.EXE", "-q", url.c_str(),
                        static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        const auto working = [&] {
            for (const auto& e : fs::directory_iterator(cwd_)) {
                if (e.path().filename().string().rfind(".zentis-work", 0) == 0) {
                    return true;
                }
            }
            return false;
        };
        for (int i = 0; i < 200 && !working(); ++i) {
            ::usleep(10000);
        }
        ::setpgid(pid, pid);
        if (!working()) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            FAIL() << "the fetcher made no work folder";
        }
        ::usleep(100000);
        // Ctrl-C reaches the whole process group, as the terminal sends it.
        ::kill(signal == SIGINT ? -pid : pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(names("c/WORK"), Names{});
    }
    ::close(silent);
}

TEST(WgetArguments, TheUpdateCommandLinesAreTakenAsTheyStand) {
    const auto listing = wgetadapter::parseWgetArguments(
        {"-nv", "-O", "dir.txt", "ftp://localhost:2121/pub/datfiles/english/"});
    EXPECT_EQ(listing.error, "");
    EXPECT_EQ(listing.options, (std::vector<std::string>{"-nv"}));
    EXPECT_EQ(listing.output, std::optional<std::string>("dir.txt"));
    EXPECT_EQ(listing.urls.size(), 1u);
    const auto fetch = wgetadapter::parseWgetArguments(
        {"-t", "3", "--timeout=20", "FTP://localhost/pub/datfiles/english/dat-4711.zip"});
    EXPECT_EQ(fetch.error, "");
    EXPECT_EQ(fetch.options, (std::vector<std::string>{"--tries=3", "--timeout=20"}));
    EXPECT_FALSE(fetch.output);
}

}  // namespace
