// WGET.EXE run for real against the DAT server on loopback (scripts/dat-server), on temporary
// drives: the update check's listing into DIR.TXT, the archive stored under its own name over one
// of another case, a failed fetch that leaves the old file, -O through the drive map and never
// through a link, an end by a signal; and the fetcher's and UNZIP's progress shown on the screen
// through the pseudo-terminal and the real command interpreter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/pty_runner.h"
#include "tests/env/env_guard.h"
#include "tests/support/folder_changes.h"
#include "tests/support/headless_backend.h"
#include "tests/support/scripted_commands.h"
#include "tests/tools/adapter_fixture.h"
#include "tests/tools/wget/hostile_ftp.h"
#include "tools/wget/wget_arguments.h"

namespace {

using adaptertest::AdapterTest;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Each test gets its own server process: SetUp fills an ftp folder under root_, forks
// scripts/dat-server on it and reads the port from the child's standard output; folderUrl() builds
// addresses from that port, and TearDown kills and reaps the child.
class Wget : public AdapterTest {
  protected:
    void SetUp() override {
        AdapterTest::SetUp();
        // The skip leaves SetUp before the fork, so server_ is still -1 when TearDown runs, which
        // it does for a skipped test too.
        if (::access("/usr/bin/python3", X_OK) != 0 ||
            zentis::testing::runProcess({"/usr/bin/python3", "-c", "import pyftpdlib"}).status !=
                0) {
            GTEST_SKIP() << "python3-pyftpdlib is not installed";
        }
        // This one is a real archive, because a later test unpacks it and looks for both members.
        // The older one below is plain text under a .zip name, which is enough where it just has
        // to appear in the listing.
        make("ftp/pub/datfiles/english/dat-4711.zip",
             adaptertest::zipBytes({{"AVV.DAT", "new avv"}, {"NAMES.DAT", "new names"}}));
        make("ftp/pub/datfiles/english/dat-4690.zip", "older");
        // The pipe carries one thing, the port number: the child's standard output becomes the
        // write end, and the parent reads the other end.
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
        // Reading blocks until the server has printed its port, so no test runs before there is an
        // address to use. The parent's copy of the write end has to be closed by now: if the child
        // ends without printing, the read then meets end of file and the assertion fails instead
        // of waiting for ever.
        FILE* in = ::fdopen(out[0], "r");
        int port = 0;
        ASSERT_EQ(std::fscanf(in, "%d", &port), 1);
        std::fclose(in);
        host_ = "127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        // The guard matters: kill() with -1 would signal every process the user is allowed to
        // signal, and -1 is what server_ holds after a skip or a failed fork.
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
        // The base fixture comes last, since the server works on a folder under root_ until it has
        // been reaped.
        AdapterTest::TearDown();
    }
    std::string folderUrl() const { return "ftp://" + host_ + "/pub/datfiles/english/"; }

    pid_t server_ = -1;
    std::string host_;
};

// The old file is DIR.TXT and the option says dir.txt. The exact list of names shows that the
// listing took over the existing spelling and that no second file stands beside it.
TEST_F(Wget, TheListingLandsInDirTxtReplacingOneOfAnotherCase) {
    make("c/WORK/DIR.TXT", "a listing of an earlier check");
    const auto r = run("wget", {"-nv", "-O", "dir.txt", folderUrl()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names("c/WORK"), (Names{"DIR.TXT", "WGET.LOG"}));
    // The text searched for stops before the port, which differs from run to run.
    EXPECT_NE(read("c/WORK/WGET.LOG").find(" URL: ftp://127.0.0.1:"), std::string::npos)
        << read("c/WORK/WGET.LOG") << "wget's report is kept on success too";
    const std::string listing = read("c/WORK/DIR.TXT");
    EXPECT_NE(listing.find("dat-4711.zip"), std::string::npos) << listing;
    EXPECT_NE(listing.find("dat-4690.zip"), std::string::npos) << listing;
}

// The address ends in a lower-case name while the folder holds it in capitals, so the old spelling
// must survive with the new bytes. Comparing with the server's own copy also catches a leftover of
// the earlier content.
TEST_F(Wget, TheArchiveIsStoredUnderItsNameOverOneOfAnotherCase) {
    make("c/WORK/DAT-4711.ZIP", "a partial earlier download");
    const auto r = run("wget", {folderUrl() + "dat-4711.zip"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names("c/WORK"), (Names{"DAT-4711.ZIP", "WGET.LOG"}));
    EXPECT_EQ(read("c/WORK/DAT-4711.ZIP"), read("ftp/pub/datfiles/english/dat-4711.zip"));
}

// The server's folder holds 4711 and 4690 only, so 9999 is refused by the server itself, after a
// working connection and login.
TEST_F(Wget, AFailedFetchLeavesTheOldFileWhole) {
    make("c/WORK/dat-9999.zip", "kept");
    const auto r = run("wget", {folderUrl() + "dat-9999.zip"});
    EXPECT_NE(r.status, 0);
    // The comparison counts order as well as names: expected lists stand in byte order, capitals
    // before small letters, hence WGET.LOG before dat-9999.zip.
    EXPECT_EQ(names("c/WORK"), (Names{"WGET.LOG", "dat-9999.zip"}));
    EXPECT_EQ(read("c/WORK/dat-9999.zip"), "kept");
    // wget's own words, and what they amount to, stay for the program to show.
    const std::string log = read("c/WORK/WGET.LOG");
    EXPECT_NE(log.find("No such file 'dat-9999.zip'"), std::string::npos) << log;
    EXPECT_NE(log.find("wget: the fetch failed: the server answered with an error"),
              std::string::npos)
        << log;
}

TEST_F(Wget, OutputGoesThroughTheDriveMapAndNeverThroughALink) {
    make("outside/target.txt", "outside file");
    // The link is dir.txt and the option asks for DIR.TXT, so the name is first matched without
    // regard to case and then found to be a link. The fetch must succeed by putting a regular file
    // in the link's place, leaving the target's text as it was.
    fs::create_symlink(root_ / "outside/target.txt", cwd_ / "dir.txt");
    ASSERT_EQ(run("wget", {"-q", "-O", "DIR.TXT", folderUrl()}).status, 0);
    EXPECT_EQ(read("outside/target.txt"), "outside file");
    EXPECT_FALSE(fs::is_symlink(cwd_ / "dir.txt"));
    EXPECT_NE(read("c/WORK/dir.txt").find("dat-4711.zip"), std::string::npos);

    // Three spellings of the option are covered in this test: the name as a separate argument,
    // joined to -O, and after --output-document=. The doubled backslash is C++ escaping; the
    // program receives A:\LIST.TXT, which lands in the folder a under root_.
    ASSERT_EQ(run("wget", {"-q", "-OA:\\LIST.TXT", folderUrl()}).status, 0);
    EXPECT_NE(read("a/LIST.TXT").find("dat-4711.zip"), std::string::npos);
    ASSERT_EQ(run("wget", {"-q", "--output-document=\\ROOT.TXT", folderUrl()}).status, 0);
    EXPECT_TRUE(fs::exists(root_ / "c/ROOT.TXT")) << "a rooted name stays on its drive";
    // Drive B has no disk here, and the run ends with status 3, the same status the refused output
    // places in the next test give.
    const auto notReady = run("wget", {"-q", "-O", "B:\\X.TXT", folderUrl()});
    EXPECT_EQ(notReady.status, 3);
    EXPECT_NE(notReady.err.find("Not ready reading drive B"), std::string::npos) << notReady.err;
}

// Hostile trees in the place -O names (a link out is in the test above): nothing outside the
// drive changes, and a refusal comes before the fetch and says why.
TEST_F(Wget, HostileTreesChangeNothingOutsideTheDrive) {
    const fs::path outside = root_ / "outside";
    // For each case, setup builds the tree, output is what -O gets, status is the expected exit
    // code, and said is the reason expected on the error output and, when the run is refused, in
    // WGET.LOG too.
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
        // The outside tree is built anew for each case and before setup, because the hard link
        // needs x.txt to exist and the folder link should lead to a real folder.
        fs::create_directories(outside / "dir");
        make("outside/x.txt", "outside file");
        c.setup();
        // Both snapshots are taken after setup, so the links, pipe and permissions it made count
        // as the starting state and just the run's own changes show up.
        const auto outsideBefore = adaptertest::treeState(outside);
        const auto driveBefore = adaptertest::treeState(root_ / "c");
        const auto r = run("wget", {"-q", "-O", c.output, folderUrl()});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(adaptertest::treeState(outside), outsideBefore);
        EXPECT_EQ(adaptertest::leftovers(cwd_), Names{});
        if (c.status != 0) {
            auto after = adaptertest::treeState(root_ / "c");
            // The reason must be a complete DOS line, with its prefix and CR LF. The map is not
            // const because operator[] adds a missing key; the erase below takes the log out
            // again, as it is the one file a refused run may change.
            EXPECT_NE(after["WORK/WGET.LOG"].find(std::string("wget: ") + c.said + "\r\n"),
                      std::string::npos);
            after.erase("WORK/WGET.LOG");
            EXPECT_EQ(after, driveBefore);
        } else {
            struct stat st {};
            // lstat looks at the name itself, where stat would follow a link. One link count means
            // the result is a new file: had the hard link been written through, the count would
            // still be 2 and x.txt outside would hold the listing.
            ASSERT_EQ(::lstat((cwd_ / "DIR.TXT").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1);
            EXPECT_NE(read("c/WORK/DIR.TXT").find("dat-4711.zip"), std::string::npos);
        }
        fs::remove_all(outside);
        // remove_all deletes a symbolic link without following it, so SUB goes as a link, even
        // though the folder it pointed to has just been removed.
        for (const auto& n : names("c/WORK")) {
            fs::remove_all(cwd_ / n);
        }
    }
}

TEST_F(Wget, OptionsThatReachPastTheDrivesAreRefused) {
    // URL is a placeholder, replaced in the loop by the running server's address. The cases
    // without it fail on what they do contain, or on having no address at all.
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
        // The folder is not cleared between cases, so a log from the case before may already be
        // there. Every case looks for a different text, so finding it shows that this run wrote
        // it.
        EXPECT_EQ(names("c/WORK"), Names{"WGET.LOG"});
        EXPECT_NE(read("c/WORK/WGET.LOG").find(c.said), std::string::npos);
    }
}

// The update's commands as the program runs them: through COMMAND.COM in the pseudo-terminal,
// the programs' own output shown on the screen.
TEST_F(Wget, TheUpdatesCommandsShowTheirProgressOnTheScreen) {
    // The programs are copied under their DOS names into the folder the commands run in, so that
    // typing wget or UNZIP finds them there and COMMAND.COM is at hand too.
    fs::copy_file(zentis::testing::binDir() / "dos-wget", cwd_ / "WGET.EXE");
    fs::copy_file(zentis::testing::binDir() / "dos-unzip", cwd_ / "UNZIP.EXE");
    fs::copy_file(zentis::testing::binDir() / "command", cwd_ / "COMMAND.COM");
    make("c/WORK/avv.dat", "old avv");
    const std::string home = root_.string();
    // The working folder belongs to the whole test process, so it is changed back further down.
    // Between the two chdir calls there are EXPECTs but no ASSERT, because a failed ASSERT would
    // return at once and leave later tests in this temporary folder.
    const std::string here = fs::current_path().string();
    ASSERT_EQ(::chdir(cwd_.c_str()), 0);
    zentis::testing::EnvGuard env;
    env.set("ZENTIS_HOME", home);
    env.unset("COMSPEC");
    zentis::HeadlessBackend backend;
    zentis::Console console(backend);
    zentis::PtyCommands commands(console);
    // Each of the 25 rows is searched by itself, so a text that wraps onto the next row is not
    // found. Keep the texts short.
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
    // Clearing the screen makes the next checks speak for UNZIP alone; the fetcher's report has
    // already shown the archive's name.
    console.clearScreen();
    commands.runCommand("UNZIP -o dat-4711.zip *.DAT");
    EXPECT_TRUE(screenHas("Archive:  dat-4711.zip"));
    EXPECT_TRUE(screenHas("AVV.DAT"));
    ASSERT_EQ(::chdir(here.c_str()), 0);
    // The archive's member is AVV.DAT and the disk had avv.dat: the new content must arrive under
    // the old spelling.
    EXPECT_EQ(read("c/WORK/avv.dat"), "new avv");
    EXPECT_EQ(read("c/WORK/NAMES.DAT"), "new names");
    // Two spellings may both exist only if they are one file, as on a file system that ignores
    // case, where equivalent() is true for them.
    EXPECT_FALSE(fs::exists(cwd_ / "AVV.DAT") && fs::exists(cwd_ / "avv.dat") &&
                 !fs::equivalent(cwd_ / "AVV.DAT", cwd_ / "avv.dat"));
}

TEST_F(Wget, EndedWhileItWaitsItLeavesNoWorkFolderBehind) {
    // A server that takes the connection and says nothing: the fetcher waits for its greeting.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname reads it back for the address.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), size), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/x.zip";
    // SIGINT has to stay last: its WGET.LOG remains in the folder, which is not cleared between
    // rounds, and would break the empty list expected after the other two signals.
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string program = (zentis::testing::binDir() / "dos-wget").string();
        const std::string home = root_.string();
        // Child and parent both call setpgid, so the group exists whichever runs first. Without
        // it, a signal to -pid could find no such group.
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
                // rfind with position 0 tests for a prefix: the work folder's name may go on after
                // .zentis-work.
                if (e.path().filename().string().rfind(".zentis-work", 0) == 0) {
                    return true;
                }
            }
            return false;
        };
        // The fetcher waits for the greeting once its connection is in the server's queue (its
        // work folder made before it ran wget); it is taken and left silent.
        pollfd queued{silent, POLLIN, 0};
        // The system completes the connection from the listen queue, so poll reports it before any
        // accept. After 10 seconds without one, taken stays -1 and the check further down reports
        // it.
        const int taken = ::poll(&queued, 1, 10000) == 1 ? ::accept(silent, nullptr, nullptr) : -1;
        ::setpgid(pid, pid);
        // FAIL returns from the test, so the child is killed and reaped first; otherwise it would
        // outlive the test.
        if (!working()) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            if (taken >= 0) {
                ::close(taken);
            }
            FAIL() << "the fetcher made no work folder";
        }
        // Ctrl-C reaches the whole process group, as the terminal sends it.
        ::kill(signal == SIGINT ? -pid : pid, signal);
        // The fetcher must die of the signal itself after cleaning up. An ordinary exit, even with
        // a code such as 130, does not satisfy WIFSIGNALED.
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (taken >= 0) {
            ::close(taken);
        }
        EXPECT_GE(taken, 0) << "the fetcher never connected";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(names("c/WORK"), signal == SIGINT ? Names{"WGET.LOG"} : Names{});
    }
    ::close(silent);
}

// WGET against servers that misbehave (tests/tools/wget/hostile_ftp.h), under small bounds: the
// run ends in about the time the settings allow, nothing partial is stored, and WGET.LOG says
// why, in plain ASCII and DOS lines.
class WgetHostile : public AdapterTest {
  protected:
    using Mode = wgettest::HostileFtp::Mode;
    struct Timed {
        zentis::testing::ProcessResult result;
        double seconds;
    };
    // Runs dos-wget to its end with the given settings in its environment, each key prefixed, so
    // FTP_TIMEOUT becomes ZENTIS_FTP_TIMEOUT, and times it.
    Timed fetch(const std::map<std::string, std::string>& settings,
                const std::vector<std::string>& args) const {
        auto o = options();
        for (const auto& [key, value] : settings) {
            o.env["ZENTIS_" + key] = value;
        }
        std::vector<std::string> argv = {(zentis::testing::binDir() / "dos-wget").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The steady clock is not moved by changes to the system time, which matters because the
        // seconds are compared with limits.
        const auto start = std::chrono::steady_clock::now();
        auto r = zentis::testing::runProcess(argv, o);
        return {r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }
    std::string log() const { return read("c/WORK/WGET.LOG"); }
};

TEST_F(WgetHostile, AServerThatMisbehavesCannotHoldTheFetchUp) {
    // The length serves two cases. Trickled at 100 ms a byte, 60 bytes take about 6 seconds: no
    // gap comes near the 5-second timeout, so the 2-second deadline has to end the run. Broken
    // off, 30 bytes arrive although SIZE announced 60.
    const std::string file(60, 'z');
    const struct {
        const char* what;
        Mode mode;
        std::map<std::string, std::string> settings;
        bool listing;
        double most;       // seconds the run may take
        const char* said;  // in WGET.LOG
        int tries;         // connections the server saw
    } cases[] = {
        {"silent after its greeting",
         Mode::StallAfterGreeting,
         {{"FTP_TIMEOUT", "1"}, {"FTP_TRIES", "2"}},
         false,
         8,
         "wget: the fetch failed",
         2},
        {"a refused login",
         Mode::RefuseLogin,
         {{"FTP_TRIES", "1"}},
         false,
         6,
         "Login incorrect",
         1},
        {"a listing that never comes",
         Mode::StallOnList,
         {{"FTP_TIMEOUT", "1"}, {"FTP_TRIES", "1"}},
         true,
         6,
         "wget: the fetch failed",
         1},
        {"a file broken off",
         Mode::DropMidTransfer,
         {{"FTP_TRIES", "1"}},
         false,
         6,
         "wget: the fetch failed",
         1},
        {"a byte now and then",
         Mode::Trickle,
         {{"FTP_TIMEOUT", "5"}, {"FTP_DEADLINE", "2"}},
         false,
         6,
         "took longer than FTP_DEADLINE (2 seconds) and was stopped",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make("c/WORK/dat-4711.zip", "kept");
        // A fresh server for each case starts its connection count at 0; its destructor stops and
        // joins the thread at the end of the round.
        wgettest::HostileFtp server(c.mode, file);
        const auto [r, seconds] =
            c.listing
                ? fetch(c.settings, {"-nv", "-O", "dir.txt", server.url("/pub/datfiles/english/")})
                : fetch(c.settings, {server.url("/pub/datfiles/english/dat-4711.zip")});
        EXPECT_NE(r.status, 0);
        EXPECT_LT(seconds, c.most) << r.err;
        // This separates giving up from retrying: with FTP_TRIES at 2 the silent server must see
        // exactly two connections, not one long wait.
        EXPECT_EQ(server.connections(), c.tries);
        EXPECT_EQ(read("c/WORK/dat-4711.zip"), "kept");
        EXPECT_EQ(adaptertest::leftovers(cwd_), Names{});
        const std::string text = log();
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_NE(text.find("\r\n"), std::string::npos);
        fs::remove_all(cwd_);
        fs::create_directories(cwd_);
    }
}

// A stalled server never leaves a still screen: the fetcher says whom it tries, which try it is,
// the seconds left before it gives up (counting down while the server is silent) and that Ctrl-C
// cancels, for each try.
TEST_F(WgetHostile, AStalledServerShowsWhatTheFetchWaitsFor) {
    wgettest::HostileFtp server(Mode::StallAfterGreeting, "");
    const std::string url = server.url("/pub/datfiles/english/dat-4711.zip");
    const std::string hostPort = url.substr(6, url.find('/', 6) - 6);
    const auto [r, seconds] = fetch({{"FTP_TIMEOUT", "3"}, {"FTP_TRIES", "1"}}, {url});
    EXPECT_NE(r.status, 0);
    const std::string first =
        "wget: connecting to " + hostPort + ", try 1 of 1, 3 s left (Ctrl-C cancels)";
    EXPECT_NE(r.err.find(first), std::string::npos) << r.err;
    // Rewritten in place while the server is silent: the same line with fewer seconds.
    bool counted = false;
    // Any one of the lower counts is enough, since a busy machine may skip a second. The character
    // in front must be CR or LF, which shows that the text starts a line and was not appended to
    // the one before.
    for (const char* fewer : {"2 s left", "1 s left", "0 s left"}) {
        counted = counted ||
                  r.err.find("\rwget: connecting to " + hostPort + ", try 1 of 1, " + fewer) !=
                      std::string::npos ||
                  r.err.find("\nwget: connecting to " + hostPort + ", try 1 of 1, " + fewer) !=
                      std::string::npos;
    }
    EXPECT_TRUE(counted) << r.err;

    // A second server keeps this count apart from the first fetch's. Each of the two tries must
    // announce itself with its own full second.
    wgettest::HostileFtp twice(Mode::StallAfterGreeting, "");
    const auto again = fetch({{"FTP_TIMEOUT", "1"}, {"FTP_TRIES", "2"}},
                             {twice.url("/pub/datfiles/english/dat-4711.zip")});
    EXPECT_EQ(twice.connections(), 2);
    EXPECT_NE(again.result.err.find("try 1 of 2, 1 s left (Ctrl-C cancels)"), std::string::npos)
        << again.result.err;
    EXPECT_NE(again.result.err.find("try 2 of 2, 1 s left (Ctrl-C cancels)"), std::string::npos)
        << again.result.err;
}

TEST_F(WgetHostile, AFileLargerThanTheLimitIsStoppedAndNotKept) {
    // The limit itself is still allowed: with DAT_SIZE_LIMIT at 1000, a file of 1000 bytes is kept
    // and one of 1001 is not. Each size is fetched under its own name and again through -O, so
    // both ways of storing are held to the limit.
    const struct {
        size_t size;
        bool kept;
    } cases[] = {{1000, true}, {1001, false}, {300000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string file(c.size, 'b');
        wgettest::HostileFtp server(Mode::Serve, file);
        const auto fetched =
            fetch({{"DAT_SIZE_LIMIT", "1000"}}, {"-q", server.url("/dat-4711.zip")}).result;
        const auto listed = fetch({{"DAT_SIZE_LIMIT", "1000"}},
                                  {"-q", "-O", "BOMB.DAT", server.url("/dat-4711.zip")})
                                .result;
        EXPECT_EQ(fetched.status == 0, c.kept) << fetched.err;
        EXPECT_EQ(listed.status == 0, c.kept) << listed.err;
        if (c.kept) {
            EXPECT_EQ(names("c/WORK"), (Names{"BOMB.DAT", "WGET.LOG", "dat-4711.zip"}));
            EXPECT_EQ(read("c/WORK/dat-4711.zip"), file);
        } else {
            EXPECT_EQ(names("c/WORK"), Names{"WGET.LOG"});
            EXPECT_NE(log().find("larger than DAT_SIZE_LIMIT (1000 bytes)"), std::string::npos)
                << log();
        }
        fs::remove_all(cwd_);
        fs::create_directories(cwd_);
    }
}

// wget quotes names with the locale's quotation marks, which a DOS screen cannot show.
TEST_F(WgetHostile, WgetsMessagesArePlainAsciiWhateverTheLocale) {
    wgettest::HostileFtp server(Mode::Serve, "data");
    auto o = options();
    o.env["LC_ALL"] = "C.UTF-8";
    o.env["LANG"] = "C.UTF-8";
    const auto utf8 =
        zentis::testing::runProcess({(zentis::testing::binDir() / "dos-wget").string(), "-O",
                                     "DIR.TXT", server.url("/dat-4711.zip")},
                                    o);
    ASSERT_EQ(utf8.status, 0) << utf8.err;
    EXPECT_NE(utf8.err.find("'DIR.TXT' saved"), std::string::npos) << utf8.err;
    // A quotation mark turned into a question mark would be ASCII too, but wrong; the address
    // contains none, so any found here would come from such a replacement.
    EXPECT_EQ(log().find('?'), std::string::npos) << log();
    EXPECT_NE(log().find("'DIR.TXT' saved"), std::string::npos) << log();
}

// A hang-up (the terminal closed), SIGTERM or Ctrl-C in the middle of a slow download: the
// partial file and the work folder go, and only Ctrl-C leaves WGET.LOG, saying so.
TEST_F(WgetHostile, ASignalDuringATransferLeavesNothingBehind) {
    const std::string program = (zentis::testing::binDir() / "dos-wget").string();
    const std::string home = root_.string();
    for (int signal : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        make("c/WORK/DIR.TXT", "listing");
        const auto before = adaptertest::treeState(cwd_);
        // At 100 ms a byte, 400 bytes take about 40 seconds, so the transfer is still running when
        // the signal is sent, even if the wait below uses its full 5 seconds.
        wgettest::HostileFtp server(Mode::Trickle, std::string(400, 't'));
        const std::string url = server.url("/dat-4711.zip");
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
        ::setpgid(pid, pid);
        // Waits until part of the file is on the disk.
        zentis::testing::FolderChanges changes(cwd_);
        // The search goes into subfolders because the unfinished file lies in the work folder, not
        // beside DIR.TXT. Its size must be above 0, so that data has really arrived and not just
        // an empty file been created.
        const auto partial = [&] {
            for (const auto& e : fs::recursive_directory_iterator(cwd_)) {
                if (e.path().filename() == "dat-4711.zip" && e.is_regular_file() &&
                    fs::file_size(e.path()) > 0) {
                    return true;
                }
            }
            return false;
        };
        // The result is kept and asserted after the kill and waitpid, so the child is ended and
        // reaped even when no data came.
        const bool started = changes.waitUntil(partial, std::chrono::seconds(5));
        ::kill(signal == SIGINT ? -pid : pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(started) << "no part of the file came";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        auto after = adaptertest::treeState(cwd_);
        // The log is taken out for Ctrl-C alone. After SIGHUP or SIGTERM a WGET.LOG would make the
        // comparison with the earlier state fail.
        if (signal == SIGINT) {
            EXPECT_NE(log().find("wget: stopped by Ctrl-C"), std::string::npos) << log();
            after.erase("WGET.LOG");
        }
        EXPECT_EQ(after, before);
        fs::remove_all(cwd_);
        fs::create_directories(cwd_);
    }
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
