// SCANPM on clamd: the resident daemon it keeps for its working folder, and running daemons named
// by the setting ENGINE (clamd:PATH, tcp:HOST:PORT,...). Every daemon here is a real clamd started
// by the test on a private socket with a private configuration; where clamd cannot start, the
// tests say so and are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/tools/scanpm/samples.h"
#include "tests/tools/scanpm/scanpm_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/fd.h"
#include "host/proc_stat.h"
#include "host/spawn.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/zip_writer.h"
#include "tools/scanpm/resident_place.h"

namespace {

using namespace scanpmtest;  // the samples and the child process

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;
using zentis::testing::waitUntil;
using namespace std::chrono_literals;

// SetUp checks this path and TestDaemon starts it, so a clamd installed elsewhere leaves the tests
// skipped.
const char* const kClamd = "/usr/sbin/clamd";

bool alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) {
        return false;
    }
    const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Polls instead of calling waitpid, which works only for the caller's own children; the resident
// daemons and their keeper are not children of the test.
bool waitGone(pid_t pid, std::chrono::milliseconds limit) {
    return waitUntil([pid] { return !alive(pid); }, limit);
}

// Tells only that somebody listens at the address: nothing is sent, and the connection is closed
// at once.
bool connects(const sockaddr* addr, socklen_t len, int family) {
    const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = s >= 0 && ::connect(s, addr, len) == 0;
    if (s >= 0) {
        ::close(s);
    }
    return ok;
}

// A clamd of the test's own, with the demo DATs under their formats' extensions.
class TestDaemon {
  public:
    // On a local socket when `port` is 0, else on loopback TCP.
    TestDaemon(const fs::path& dir, const fs::path& dats, int port) : dir_(dir), port_(port) {
        fs::create_directories(dir / "db");
        for (const auto& [dat, ext] :
             {std::pair{"EICAR.DAT", ".ndb"}, {"DEMO.DAT", ".ndb"}, {"HASHES.DAT", ".hdb"}}) {
            fs::copy_file(dats / dat, dir / "db" / (std::string(dat) + ext));
        }
        std::ofstream(dir / "clamd.conf")
            << (port == 0 ? "LocalSocket " + (dir / "s").string() + "\n"
                          : "TCPSocket " + std::to_string(port) + "\nTCPAddr 127.0.0.1\n")
            << "Foreground yes\nDatabaseDirectory " << (dir / "db").string() << "\nLogFile "
            << (dir / "log").string() << "\nSelfCheck 0\nMaxThreads 4\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(kClamd, "clamd", "-c", (dir / "clamd.conf").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        waitUntil([&] { return answers() || !alive(pid_); }, 30s, 20ms);
        ready_ = answers();
    }
    ~TestDaemon() { kill(SIGTERM); }
    bool ready() const { return ready_; }
    void kill(int sig) {
        if (pid_ > 0) {
            ::kill(pid_, sig);
            if (sig != SIGSTOP) {
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
    }
    std::string engine() const {
        return port_ == 0 ? "clamd:" + (dir_ / "s").string()
                          : "tcp:127.0.0.1:" + std::to_string(port_);
    }
    std::string label() const {
        return port_ == 0 ? (dir_ / "s").string() : "127.0.0.1:" + std::to_string(port_);
    }

  private:
    bool answers() const {
        if (port_ == 0) {
            // Zeroed first because string::copy writes no terminator; with at most one byte less
            // than the field copied, a zero is left at the end.
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const std::string p = (dir_ / "s").string();
            p.copy(a.sun_path, sizeof a.sun_path - 1);
            return connects(reinterpret_cast<sockaddr*>(&a), sizeof a, AF_UNIX);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connects(reinterpret_cast<sockaddr*>(&a), sizeof a, AF_INET);
    }
    fs::path dir_;
    int port_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A loopback port nobody listens on right now.
int freePort() {
    // The port is left at 0 in the address, so bind lets the kernel choose one and getsockname
    // reads it back. The socket is closed before the number is returned: nothing reserves the
    // port, and callers use it right away.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

using scanpmtest::Outcome;

class Engines : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(kClamd, X_OK) != 0) {
            GTEST_SKIP() << "clamd is not installed (" << kClamd
                         << "): the engine tests are skipped";
        }
        dir_.emplace("scanpmengine");
        root_ = dir_->path();
        work_ = root_ / "ZENTIS";
        bin_ = std::getenv("ZENTIS_BIN");
        installScanner(work_);
        write("TREE/EICAR.COM", kEicar);
        write("TREE/NOTES.TXT", kEicar);
        write("TREE/CLEAN.EXE", std::string(4096, 'x'));
        write("TREE/BROKEN.EXE", brokenProgram());
        write("TREE/SUB/STONED.EXE", "MZ" + std::string(100, '\0') + kStoned);
        write("TREE/SUB/ARCH.ZIP", zentis::testing::zipBytes({{"INNER.COM", kEicar}}));
        write("TREE/MY DOCS/LETTER.XYZ", kOle2Magic + std::string(600, '\0') + kConcept);
        write("TREE/MY DOCS/README.DOC", "Dear reader,\r\n");
        // Links inside the drive and out of it.
        fs::create_symlink(root_ / "TREE/EICAR.COM", root_ / "TREE/SUB/LINK.COM");
        write("../" + root_.filename().string() + "-outside/OUT.COM", kEicar);
        fs::create_symlink(root_.string() + "-outside", root_ / "TREE/SUB/OUT");
        // The engine's place lies in a runtime folder of the test's own.
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        place_ = root_ / "run" / scanpm::residentFolderName(work_);
    }
    void TearDown() override {
        if (root_.empty()) {
            return;
        }
        endResident();
        // A keeper the test killed left its daemons' temporary folder on the memory file system.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(place_, ec)) {
            const fs::path tmp = fs::read_symlink(e.path() / "tmp", ec);
            if (!ec && tmp.parent_path() == "/dev/shm") {
                fs::remove_all(tmp, ec);
            }
        }
        zentis::testing::removeTree(root_.string() + "-outside");
    }

    fs::path write(const std::string& rel, const std::string& bytes) {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    void settings(const std::string& engine, const std::string& more = "") {
        std::ofstream(work_ / "ZENTIS.INI") << "DRIVE_C=..\nENGINE=" << engine << "\n" << more;
    }
    Outcome scan(const std::vector<std::string>& args, int* readEnd = nullptr,
                 pid_t* child = nullptr) {
        int fd = -1;
        const pid_t pid = scanpmtest::startScanpm(
            work_, args, fd, {}, {"ZENTIS_HOME", "ZENTIS_ENGINE", "ZENTIS_SETTINGS"});
        if (readEnd != nullptr) {
            *readEnd = fd;
            *child = pid;
            return {};
        }
        Outcome r;
        r.out = scanpmtest::drain(fd);
        r.status = scanpmtest::finish(pid);
        return r;
    }
    std::string report() const { return readWholeFile(work_ / "SCANPM.LOG"); }
    // The report from its first finding on: what the engines must agree on.
    std::string findings() const {
        const std::string log = report();
        const size_t at = log.find("\r\n\r\n");
        return at == std::string::npos ? log : log.substr(at);
    }
    // The keeper the engine's state names.
    pid_t keeper() const {
        const std::string state = readWholeFile(place_ / "state");
        return state.rfind("keeper ", 0) == 0 ? std::atoi(state.c_str() + 7) : 0;
    }
    // The resident clamd processes, from the pid files in their folder, in the engine's order.
    std::vector<pid_t> residentClamds() const {
        std::vector<pid_t> out;
        for (const auto& e : fs::directory_iterator(place_)) {
            for (int i = 0; e.is_directory(); ++i) {
                const fs::path pidFile = e.path() / ("clamd-" + std::to_string(i) + ".pid");
                if (!fs::exists(pidFile)) {
                    break;
                }
                out.push_back(std::atoi(readWholeFile(pidFile).c_str()));
            }
        }
        return out;
    }
    pid_t residentClamd() const {
        const auto all = residentClamds();
        return all.empty() ? -1 : all.front();
    }
    // The resident clamd processes once `n` of them have loaded the set (made their sockets): the
    // first starts alone, the others once it has loaded.
    std::vector<pid_t> readyClamds(size_t n) const {
        waitUntil(
            [&] {
                if (residentClamds().size() != n) {
                    return false;
                }
                for (const auto& e : fs::directory_iterator(place_)) {
                    for (size_t i = 0; e.is_directory() && i < n; ++i) {
                        if (!fs::exists(e.path() / ("clamd-" + std::to_string(i) + ".sock"))) {
                            return false;
                        }
                    }
                }
                return true;
            },
            10s);
        return residentClamds();
    }
    void endResident() {
        const pid_t k = keeper();
        if (k > 0) {
            ::kill(k, SIGTERM);
            waitGone(k, 5s);
        }
    }
    static std::set<std::string> infected(const std::string& text) {
        std::set<std::string> out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end;
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            const size_t at = line.find("  Infected");
            if (at != std::string::npos && at > 0) {
                out.insert(line.substr(0, at));
            }
        }
        return out;
    }

    std::optional<zentis::testing::TempDir> dir_;  // made once clamd is known to be there
    fs::path root_, work_, bin_, place_;
};

// Runs each line on both engines over the same tree and compares exit status, findings and screen
// text. The rows only scan, so the tree stays the same for all of them; /DEL comes after the loop
// because it removes files the rows need.
TEST_F(Engines, LocalAndResidentFindTheSameForEverySwitchCombination) {
    const std::vector<std::vector<std::string>> lines = {
        {"C:\\TREE"},
        {"C:\\TREE", "/SUB"},
        {"C:\\TREE", "/SUB", "/UNZIP"},
        {"C:\\TREE", "/SUB", "/ALL", "/ALLOLE"},
        {"C:\\TREE", "/SUB", "/ALL", "/UNZIP", "/ANALYZE"},
        {"C:\\TREE", "/SUB", "/RPTCOR", "/RPTERR", "/RPTALL"},
        {"C:\\TREE\\SUB\\..\\..\\..\\TREE\\*.COM", "/SUB", "/VID"},
        {"C:\\TREE\\SUB\\OUT", "/SUB", "/RPTALL"},
        {"C:\\TREE\\SUB\\LINK.COM", "/RPTALL"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> withReport = args;
        withReport.push_back("/REPORT=SCANPM.LOG");
        settings("local");
        const Outcome local = scan(withReport);
        // Kept before the second scan, which writes to the same SCANPM.LOG.
        const std::string localFindings = findings();
        settings("resident");
        const Outcome resident = scan(withReport);
        EXPECT_EQ(resident.status, local.status) << resident.out;
        EXPECT_EQ(findings(), localFindings);
        // Status 2 means that no scan was made, so the report is not asked for an engine then.
        if (resident.status != 2) {
            EXPECT_NE(report().find("Engine: resident clamd"), std::string::npos) << report();
        }
        EXPECT_EQ(resident.out.substr(resident.out.find('\n')),
                  local.out.substr(local.out.find('\n')));
    }
    // /DEL acts on what the daemon found, and only on that.
    settings("resident");
    const Outcome del = scan({"C:\\TREE", "/SUB", "/DEL", "/REPORT=SCANPM.LOG"});
    EXPECT_FALSE(fs::exists(root_ / "TREE/EICAR.COM")) << del.out;
    EXPECT_FALSE(fs::exists(root_ / "TREE/SUB/STONED.EXE"));
    EXPECT_TRUE(fs::exists(root_ / "TREE/CLEAN.EXE"));
    // Without /UNZIP the infected file inside the archive is not looked for, so the archive has to
    // survive /DEL.
    EXPECT_TRUE(fs::exists(root_ / "TREE/SUB/ARCH.ZIP"));
    EXPECT_TRUE(fs::exists(root_.string() + "-outside/OUT.COM"));
}

TEST_F(Engines, TheResidentDaemonStaysUntilTheDatSetChanges) {
    settings("resident");
    const Outcome first = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(report().find("started for this scan"), std::string::npos) << first.out << report();
    // The set as the engine counted it, each DAT with its own count.
    EXPECT_NE(first.out.find("with 3 DAT files (5 signatures) on the resident engine"),
              std::string::npos)
        << first.out;
    const pid_t k = keeper();
    ASSERT_GT(k, 0);
    const pid_t clamd = residentClamd();
    ASSERT_GT(clamd, 0);
    scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(report().find("already loaded"), std::string::npos) << report();
    EXPECT_EQ(keeper(), k);

    // The daemon is in a session of its own and holds nothing of the scanner's: no terminal, and
    // no pipe but its own (both of whose ends it holds), so not the scanner's output.
    EXPECT_NE(::getsid(clamd), ::getsid(0));
    std::multiset<std::string> pipes;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(clamd) + "/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        EXPECT_EQ(target.find("/dev/pts"), std::string::npos) << target;
        EXPECT_EQ(target.find("/dev/tty"), std::string::npos) << target;
        if (target.rfind("pipe:", 0) == 0) {
            pipes.insert(target);
        }
    }
    for (const auto& p : pipes) {
        EXPECT_EQ(pipes.count(p), 2u) << p;
    }

    // A new DAT (with a signature for CLEAN.EXE) replaces the daemon, and its finding is there
    // at once.
    std::string xs;
    for (int i = 0; i < 33; ++i) {
        xs += "78";  // 'x'
    }
    std::ofstream(work_ / "EXTRA.DAT") << "Demo.Xs:0:*:" << xs << "\n";
    const Outcome after = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(report().find("EXTRA.DAT"), std::string::npos) << report();
    EXPECT_NE(report().find("started for this scan"), std::string::npos);
    EXPECT_EQ(infected(report()),
              (std::set<std::string>{"C:\\TREE\\CLEAN.EXE", "C:\\TREE\\EICAR.COM"}))
        << after.out;
    EXPECT_TRUE(waitGone(k, 3s)) << "the old daemon's keeper is still there";
    EXPECT_TRUE(waitGone(clamd, 3s)) << "the old daemon is still there";

    // Another switch combination replaces it too; the first comes back on its own terms.
    const pid_t k2 = keeper();
    scan({"C:\\TREE", "/UNZIP", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(keeper(), k2);
    EXPECT_TRUE(waitGone(k2, 3s));
}

// The set is taken once, under the set's lock, as the engine starts: every daemon loads the DATs
// through the handles taken then, whenever it starts (the others start once the first has loaded),
// so one that starts after a swap of the set loads the very set the first one did, never the new
// one beside the old.
TEST_F(Engines, EveryDaemonLoadsTheSetAsItWasTakenAtTheStart) {
    settings("resident", "ENGINE_DAEMONS=2\n");
    struct stat taken {};
    ASSERT_EQ(::stat((work_ / "EICAR.DAT").c_str(), &taken), 0);
    scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    const std::vector<pid_t> clamds = readyClamds(2);
    ASSERT_EQ(clamds.size(), 2u);
    // A swap: the new file is renamed over the old name.
    write("ZENTIS/EICAR.NEW", "Demo.Other:0:*:" + std::string(66, '7') + "\n");
    fs::rename(work_ / "EICAR.NEW", work_ / "EICAR.DAT");
    fs::path db;
    for (const auto& e : fs::directory_iterator(place_)) {
        if (e.is_directory()) {
            db = e.path() / "db";
        }
    }
    ASSERT_TRUE(fs::is_directory(db)) << place_;
    size_t links = 0;
    for (const auto& link : fs::directory_iterator(db)) {
        const std::string target = fs::read_symlink(link.path()).string();
        ASSERT_EQ(target.rfind("/proc/self/fd/", 0), 0u) << link.path() << " -> " << target;
        ++links;
        for (const pid_t clamd : clamds) {
            // What the link leads to in the daemon: a file of the set as it was taken.
            const std::string theirs =
                "/proc/" + std::to_string(clamd) + "/fd/" + target.substr(strlen("/proc/self/fd/"));
            struct stat held {};
            ASSERT_EQ(::stat(theirs.c_str(), &held), 0) << theirs;
            EXPECT_TRUE(S_ISREG(held.st_mode)) << theirs;
            struct stat now {};
            ASSERT_EQ(::stat((work_ / "EICAR.DAT").c_str(), &now), 0);
            EXPECT_NE(held.st_ino, now.st_ino) << theirs << " leads to the DAT swapped in";
        }
    }
    EXPECT_EQ(links, 3u);
    // Among them the old EICAR.DAT, gone from the folder.
    bool oldHeld = false;
    for (const auto& link : fs::directory_iterator(db)) {
        const std::string target = fs::read_symlink(link.path()).string();
        struct stat held {};
        const std::string theirs = "/proc/" + std::to_string(clamds.back()) + "/fd/" +
                                   target.substr(strlen("/proc/self/fd/"));
        oldHeld = oldHeld || (::stat(theirs.c_str(), &held) == 0 && held.st_ino == taken.st_ino);
    }
    EXPECT_TRUE(oldHeld) << "the last daemon does not hold the EICAR.DAT the set was taken with";
}

// A DAT replaced by one of the same name, size, time and inode (a file system that gives the new
// file the old one's inode, as ext4 does on a quiet disk) is still a new set: its change time
// differs, and so does the generation that each swap of the set writes. The daemon with the old
// signatures is replaced.
TEST_F(Engines, TheResidentDaemonKnowsASetReplacedInPlace) {
    settings("resident");
    write("ZENTIS/ONE.DAT", "Demo.First:0:*:" + std::string(66, '7') + "\n");
    scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    ASSERT_NE(report().find("started for this scan"), std::string::npos) << report();
    struct stat before {};
    ASSERT_EQ(::stat((work_ / "ONE.DAT").c_str(), &before), 0);
    std::string xs;
    for (int i = 0; i < 33; ++i) {
        xs += "78";  // 'x', as CLEAN.EXE holds
    }
    std::this_thread::sleep_for(20ms);
    {
        std::ofstream same(work_ / "ONE.DAT", std::ios::in | std::ios::out | std::ios::binary);
        same << "Demo.Xsabc:0:*:" << xs << "\n";  // the same size, in the same file
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (work_ / "ONE.DAT").c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat((work_ / "ONE.DAT").c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    const Outcome r = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(report().find("started for this scan"), std::string::npos) << report();
    EXPECT_NE(infected(report()).count("C:\\TREE\\CLEAN.EXE"), 0u) << r.out;

    // A swap's generation alone (the DATs as they were) makes a new key too.
    scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    ASSERT_NE(report().find("already loaded"), std::string::npos) << report();
    write("ZENTIS/DATGEN$", "7\r\n");
    scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(report().find("started for this scan"), std::string::npos) << report();
}

// Each round damages the engine the round before left behind, and the next scan must notice, start
// a new one and still find the file. Two daemons run although one is hit, so that the unhurt one
// is seen to go as well.
TEST_F(Engines, AStaleSocketADeadOrAHungDaemonIsReplacedAtOnce) {
    settings("resident", "ENGINE_DAEMONS=2\n");
    scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    struct Case {
        const char* what;
        bool killKeeper;
        int signal;
    };
    for (const Case c : {Case{"daemon killed", false, SIGKILL}, Case{"both killed", true, SIGKILL},
                         Case{"daemon hung", false, SIGSTOP}}) {
        SCOPED_TRACE(c.what);
        const std::vector<pid_t> old = readyClamds(2);
        ASSERT_EQ(old.size(), 2u);
        const pid_t clamd = old.front();
        if (c.killKeeper) {
            ::kill(keeper(), SIGKILL);
        }
        ::kill(clamd, c.signal);
        const auto began = std::chrono::steady_clock::now();
        const Outcome r = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
        // The limit matters most for the stopped daemon: the kernel still completes connections to
        // its socket, so connecting alone does not show that it hangs.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(report().find("started for this scan"), std::string::npos) << r.out;
        EXPECT_EQ(infected(report()), std::set<std::string>{"C:\\TREE\\EICAR.COM"});
        // Nothing of the old engine is left, even where its keeper was killed.
        for (const pid_t p : old) {
            // The stopped daemon counts as alive until it is really killed; SIGTERM alone would
            // stay pending in it.
            EXPECT_TRUE(waitGone(p, 3s)) << "an old daemon is still there";
        }
    }
}

// The keeper is SCANPM started again, in a session of its own: once the scan has ended no SCANPM
// is left above it, and its daemons are its own children, which end when it is killed.
TEST_F(Engines, AKilledKeeperTakesItsDaemonsAndNoScanIsAboveIt) {
    settings("resident", "ENGINE_DAEMONS=2\n");
    ASSERT_EQ(scan({"C:\\TREE", "/REPORT=SCANPM.LOG"}).status, 1);
    const std::vector<pid_t> clamds = readyClamds(2);
    ASSERT_EQ(clamds.size(), 2u);
    const pid_t k = keeper();
    const auto own = dos::host::procStat(k);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->name, "scanpm-keeper");
    EXPECT_EQ(own->session, k);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(k) + "/exe", ec), work_ / "SCANPM.EXE");
    for (pid_t up = own->parent; up > 1;) {
        const auto st = dos::host::procStat(up);
        ASSERT_TRUE(st);
        EXPECT_NE(st->name, "SCANPM.EXE") << "a SCANPM is above the keeper: " << up;
        up = st->parent;
    }
    for (const pid_t clamd : clamds) {
        const auto st = dos::host::procStat(clamd);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->parent, k);
        // Of the keeper's handles only the DATs reach it, and its own folder as 3: neither the
        // place nor its base.
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(clamd) + "/fd")) {
            const fs::path to = fs::read_symlink(fd.path(), ec);
            EXPECT_TRUE(to != place_ && to != place_.parent_path()) << fd.path() << " " << to;
        }
    }
    ::kill(k, SIGKILL);
    for (const pid_t clamd : clamds) {
        EXPECT_TRUE(waitGone(clamd, 5s)) << "a daemon outlived its killed keeper";
    }
}

// clamd makes a folder for every file it scans below its temporary folder: with the engine's place
// on a disk, that folder is a private one of the memory file system, which leaves with the engine,
// whether it is ended or its keeper killed.
TEST_F(Engines, TheDaemonsTemporaryFilesGoToMemoryAndLeaveWithTheEngine) {
    struct statfs shm {
    }, run{};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC ||
        ::statfs((root_ / "run").c_str(), &run) != 0 || run.f_type == TMPFS_MAGIC) {
        GTEST_SKIP() << "needs /dev/shm on tmpfs and the test's folder on another file system";
    }
    const auto temporaryFolder = [&] {
        for (const auto& e : fs::directory_iterator(place_)) {
            if (e.is_directory() && fs::is_symlink(e.path() / "tmp")) {
                return fs::read_symlink(e.path() / "tmp");
            }
        }
        return fs::path();
    };
    settings("resident", "ENGINE_DAEMONS=2\n");
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "keeper killed" : "engine ended");
        // The archive's member is found: the daemon could extract it into that folder.
        scan({"C:\\TREE", "/SUB", "/UNZIP", "/REPORT=SCANPM.LOG"});
        EXPECT_NE(report().find("ARCH.ZIP"), std::string::npos) << report();
        const fs::path tmp = temporaryFolder();
        ASSERT_EQ(tmp.parent_path(), "/dev/shm") << tmp;
        struct stat st {};
        ASSERT_EQ(::lstat(tmp.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        if (killed) {
            const std::vector<pid_t> clamds = readyClamds(2);
            const pid_t k = keeper();
            ::kill(k, SIGKILL);
            EXPECT_TRUE(waitGone(k, 5s));
            for (const pid_t clamd : clamds) {
                EXPECT_TRUE(waitGone(clamd, 5s));
            }
            // The next scan clears what the killed engine left, and starts one of its own.
            scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
            EXPECT_NE(temporaryFolder(), tmp);
        } else {
            const Outcome stop = scan({"/STOPENGINE"});
            EXPECT_NE(stop.out.find("The resident engine has ended."), std::string::npos)
                << stop.out;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp))) << tmp << " is left";
    }
}

// A keeper started by hand with handles a SCANPM would not give it ends at once, touching nothing:
// not the place its folder 3 would be, nor the daemons' folder in it. Given what a SCANPM gives it,
// the same keeper starts (its clamd is missing: it records the failure and clears the folder).
TEST(Keeper, StartedWithHandlesItDoesNotExpectEndsTouchingNothing) {
    const zentis::testing::TempDir dir("scanpmkeeper");
    const fs::path place = dir.path() / "place";
    fs::create_directories(place / "daemons");
    std::ofstream(place / "state") << "keeper 1\n";
    const auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(place)) {
            out.insert(e.path().lexically_relative(place).string());
        }
        return out;
    };
    const std::set<std::string> before = names();
    const dos::host::Fd placeFd(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const dos::host::Fd baseFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const dos::host::Fd file(::open((place / "state").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(placeFd && baseFd && file);
    const std::vector<std::string> good = {
        "daemons", "place", "/nonexistent/clamd", dir.path().string(), "600", "1", "0"};
    struct Case {
        const char* what;
        bool keepPlace;  // the place and base as 3 and 4 (else a file as both)
        bool pipe;       // the pipe after them
        std::vector<std::string> args;
        int status;
    };
    std::vector<std::string> badCount = good;
    badCount[5] = "x";
    std::vector<std::string> datsMissing = good;
    datsMissing[6] = "2";  // the pipe would then be 7, and 5 and 6 DATs
    const Case cases[] = {
        {"no handles", false, false, good, 1},
        {"files for folders", false, true, good, 1},
        {"no pipe", true, false, good, 1},
        {"a count that is not one", true, true, badCount, 1},
        {"missing DATs", true, true, datsMissing, 1},
        {"too few arguments", true, true, {good.begin(), good.end() - 1}, 1},
        {"as SCANPM starts it", true, true, good, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const dos::host::Fd readEnd(fds[0]);
        dos::host::Fd writeEnd(fds[1]);
        dos::host::Program p;
        p.path = (fs::path(std::getenv("ZENTIS_BIN")) / "scanpm").string();
        p.args = {"scanpm", "--resident-keeper"};
        p.args.insert(p.args.end(), c.args.begin(), c.args.end());
        if (c.keepPlace) {
            p.keep = {placeFd.get(), baseFd.get()};
        } else if (c.pipe) {
            p.keep = {file.get(), file.get()};
        }
        if (c.pipe) {
            p.keep.push_back(writeEnd.get());
        }
        p.closeOthers = true;
        const auto pid = dos::host::start(p);
        ASSERT_TRUE(pid);
        writeEnd.reset();
        EXPECT_EQ(dos::host::waitWithin(*pid, 10000), std::optional<int>(c.status));
        char named = 0;
        const bool told = ::read(readEnd.get(), &named, 1) == 1;
        if (c.status != 0) {
            EXPECT_FALSE(told) << "it named itself";
            EXPECT_EQ(names(), before);
        } else {
            EXPECT_TRUE(told);
            EXPECT_TRUE(fs::exists(place / "failed-daemons"));
            EXPECT_FALSE(fs::exists(place / "daemons"));
        }
    }
}

// clamd makes its socket a moment before it listens on it. A scan that comes in that moment (the
// socket made, no listener yet) waits for the daemon rather than take it for dead and replace the
// whole engine. The moment is drawn out here: the daemon's socket is moved aside, a socket that
// listens on nothing takes its name, and the daemon's own comes back while the scan waits.
TEST_F(Engines, ADaemonAboutToListenIsWaitedForNotReplaced) {
    settings("resident", "ENGINE_DAEMONS=2\n");
    scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    ASSERT_EQ(readyClamds(2).size(), 2u);
    const pid_t k = keeper();
    fs::path sock;
    for (const auto& e : fs::directory_iterator(place_)) {
        if (e.is_directory()) {
            sock = e.path() / "clamd-1.sock";
        }
    }
    ASSERT_TRUE(fs::exists(sock)) << sock;
    const fs::path aside = sock.parent_path() / "aside.sock";
    fs::rename(sock, aside);
    const int unheard = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
    std::copy_n(sock.c_str(), sock.string().size(), addr.sun_path);
    ASSERT_EQ(::bind(unheard, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    std::thread listens([&] {
        std::this_thread::sleep_for(700ms);
        std::error_code gone;  // an engine replaced meanwhile took its folder with it
        fs::rename(aside, sock, gone);
    });
    const Outcome r = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    listens.join();
    ::close(unheard);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(report().find("already loaded, 2 daemons"), std::string::npos) << report();
    EXPECT_EQ(keeper(), k);
}

// A scan holds the place's lock shared while it uses the engine. /STOPENGINE, which the program
// runs when it ends, leaves an engine that another copy of the program is scanning with (its
// keeper ends it once it is idle), and ends it once no scan holds it, leaving no place behind.
TEST_F(Engines, StopEngineLeavesAnEngineInUseAndEndsOneThatIsNot) {
    settings("resident");
    scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    const pid_t k = keeper();
    ASSERT_GT(k, 0);
    const pid_t clamd = residentClamd();
    {
        const dos::host::Fd scanning(::open((place_ / "lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(scanning);
        ASSERT_EQ(::flock(scanning.get(), LOCK_SH), 0);
        const Outcome busy = scan({"/STOPENGINE"});
        EXPECT_NE(busy.out.find("in use by another scan"), std::string::npos) << busy.out;
        EXPECT_TRUE(alive(k));
        EXPECT_TRUE(alive(clamd));
    }
    const Outcome stop = scan({"/STOPENGINE"});
    EXPECT_NE(stop.out.find("The resident engine has ended."), std::string::npos) << stop.out;
    EXPECT_TRUE(waitGone(k, 3s));
    EXPECT_TRUE(waitGone(clamd, 3s));
    EXPECT_FALSE(fs::exists(place_)) << place_;
    // The next scan starts the engine again.
    scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(report().find("started for this scan"), std::string::npos) << report();
}

TEST_F(Engines, SeveralResidentDaemonsShareTheScanAndOneFailingLosesNone) {
    settings("resident", "ENGINE_DAEMONS=3\n");
    const std::string padding(1 << 20, 'p');
    for (int i = 0; i < 200; ++i) {
        write("MANY/F" + std::to_string(i) + ".COM", i % 2 == 0 ? kEicar + padding : padding);
    }
    // The first scan has the first daemon at least, the others as they are ready.
    const Outcome first = scan({"C:\\MANY", "/REPORT=SCANPM.LOG"});
    std::string log = report();
    EXPECT_EQ(infected(log).size(), 100u) << first.out;
    EXPECT_NE(log.find("started for this scan"), std::string::npos) << log;
    const std::vector<pid_t> clamds = readyClamds(3);
    ASSERT_EQ(clamds.size(), 3u);
    const Outcome all = scan({"C:\\MANY", "/REPORT=SCANPM.LOG"});
    log = report();
    EXPECT_EQ(infected(log).size(), 100u) << all.out;
    EXPECT_NE(log.find("Engine: resident clamd, already loaded, 3 daemons\r\n  ClamAV "),
              std::string::npos)
        << log;
    EXPECT_EQ(std::set<pid_t>(clamds.begin(), clamds.end()).size(), 3u);
    // Each daemon logs what it found: every one of them took a share.
    for (const auto& e : fs::directory_iterator(place_)) {
        for (int i = 0; e.is_directory() && i < 3; ++i) {
            EXPECT_NE(
                readWholeFile(e.path() / ("clamd-" + std::to_string(i) + ".log")).find("FOUND"),
                std::string::npos)
                << "daemon " << i << " took no infected file";
        }
    }

    int fd = -1;
    pid_t pid = -1;
    scan({"C:\\MANY", "/REPORT=SCANPM.LOG"}, &fd, &pid);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    ::kill(clamds[1], SIGKILL);
    scanpmtest::drain(fd);
    scanpmtest::finish(pid);
    log = report();
    EXPECT_EQ(infected(log).size(), 100u) << log;
    EXPECT_NE(log.find("  Errors:         0\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("The resident engine's clamd 2 failed during the scan"), std::string::npos)
        << log;
    // The next scan finds the engine short of a daemon and starts it again whole.
    scan({"C:\\MANY", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(report().find("started for this scan"), std::string::npos) << report();
    EXPECT_EQ(infected(report()).size(), 100u);
    const std::vector<pid_t> again = readyClamds(3);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(std::find(again.begin(), again.end(), clamds[0]), again.end());
}

TEST_F(Engines, AnIdleResidentDaemonEndsAndLeavesNothing) {
    settings("resident", "ENGINE_IDLE=2s\nENGINE_DAEMONS=2\n");
    scan({"C:\\TREE"});
    const pid_t k = keeper();
    // The pids are collected now because the folder with their files disappears later. This wait
    // looks at files only and does not connect to the daemons.
    const std::vector<pid_t> clamds = readyClamds(2);
    ASSERT_EQ(clamds.size(), 2u);
    for (const pid_t clamd : clamds) {
        EXPECT_TRUE(alive(clamd));
    }
    for (const pid_t clamd : clamds) {
        EXPECT_TRUE(waitGone(clamd, 8s)) << "an idle daemon is still there";
    }
    EXPECT_TRUE(waitGone(k, 3s));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(place_); }, 3s)) << "its folder is left";
}

TEST_F(Engines, ADatTheDaemonCannotLoadStopsTheScan) {
    settings("resident");
    std::ofstream(work_ / "BAD.DAT") << "Bad.Sig:0:*:zz\n";
    const Outcome r = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("No scan was made."), std::string::npos);
    // Named as the local engine names it.
    EXPECT_NE(r.out.find("BAD.DAT cannot be loaded (ndb format)"), std::string::npos) << r.out;
    EXPECT_NE(report().find("No scan was made."), std::string::npos);
    // Nothing of the engine that never came up is left, neither when clamd refused the set nor
    // when the scanner did before clamd was started.
    EXPECT_FALSE(fs::exists(place_)) << place_;
    settings("resident", "DAT_SIZE_LIMIT=10\n");
    // Removed so that only the size limit is left as a reason to refuse the set.
    fs::remove(work_ / "BAD.DAT");
    const Outcome big = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_EQ(big.status, 2) << big.out;
    EXPECT_NE(big.out.find("larger than the DAT size limit"), std::string::npos) << big.out;
    EXPECT_FALSE(fs::exists(place_)) << place_;
}

// Many small infected files keep the deleting going while the signal arrives. The scan must end
// within a second with status 3 and still write the interruption into its report.
TEST_F(Engines, CtrlCStopsAScanOnTheDaemonAtOnce) {
    settings("resident");
    for (int i = 0; i < 3000; ++i) {
        write("MANY/F" + std::to_string(i) + ".COM", kEicar);
    }
    int fd = -1;
    pid_t pid = -1;
    scan({"C:\\MANY", "/VID", "/DEL", "/REPORT=SCANPM.LOG"}, &fd, &pid);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    // Stopped once the daemon's findings are being acted on: a file is gone.
    const auto acting = [&] {
        // Counts the folder's entries: fewer than the 3000 written means that /DEL has acted on a
        // finding.
        return std::distance(fs::directory_iterator(root_ / "MANY"), fs::directory_iterator()) <
               3000;
    };
    ASSERT_TRUE(waitUntil(acting, 30s)) << "no file was deleted";
    const Stopped stopped = interrupt(pid);
    ::close(fd);
    EXPECT_TRUE(stopped.ended) << "the scanner did not stop";
    EXPECT_LT(stopped.took, 1s);
    EXPECT_EQ(WEXITSTATUS(stopped.status), 3);
    EXPECT_NE(report().find("Scan interrupted by Ctrl-Break"), std::string::npos);
}

TEST_F(Engines, RunningDaemonsScanWithTheirOwnSignatures) {
    // The daemon is a local of the test, so its destructor stops it before TearDown runs and
    // before its folder is removed.
    TestDaemon local(root_ / "daemon-local", bin_ / "dats", 0);
    if (!local.ready()) {
        GTEST_SKIP() << "clamd cannot start here";
    }
    settings(local.engine());
    const Outcome r = scan({"C:\\TREE", "/SUB", "/ALL", "/UNZIP", "/REPORT=SCANPM.LOG"});
    const std::string log = report();
    EXPECT_NE(log.find("Engine: 1 clamd daemon with its own signatures, not SCANPM's DAT files"),
              std::string::npos)
        << r.out << log;
    EXPECT_NE(log.find("  " + local.label() + "  ClamAV "), std::string::npos) << log;
    EXPECT_NE(log.find("Not honoured (each daemon's own settings decide): /UNZIP"),
              std::string::npos);
    // The daemon's own settings scan archives; its signatures are the demo set.
    EXPECT_EQ(infected(log),
              (std::set<std::string>{"C:\\TREE\\EICAR.COM", "C:\\TREE\\NOTES.TXT",
                                     "C:\\TREE\\SUB\\STONED.EXE", "C:\\TREE\\SUB\\ARCH.ZIP",
                                     "C:\\TREE\\SUB\\LINK.COM (C:\\TREE\\EICAR.COM)",
                                     "C:\\TREE\\MY DOCS\\LETTER.XYZ"}));
    // A daemon that cannot be reached is said, and nothing is scanned.
    settings("tcp:127.0.0.1:" + std::to_string(freePort()));
    // The port was free a moment ago and nobody listens there, so the connection is refused:
    // status 2, as for a DAT that does not load.
    const Outcome none = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_EQ(none.status, 2) << none.out;
    EXPECT_NE(none.out.find("cannot be used"), std::string::npos) << none.out;
    EXPECT_NE(none.out.find("No scan was made."), std::string::npos);
}

TEST_F(Engines, TwoTcpDaemonsShareTheFilesAndOneFailingLosesNone) {
    TestDaemon a(root_ / "daemon-a", bin_ / "dats", freePort());
    TestDaemon b(root_ / "daemon-b", bin_ / "dats", freePort());
    if (!a.ready() || !b.ready()) {
        GTEST_SKIP() << "clamd cannot start on loopback TCP here";
    }
    // Small files to share out; then big ones, so that the scan is still streaming when one
    // daemon is killed.
    const std::string padding(1 << 20, 'p');
    for (int i = 0; i < 200; ++i) {
        const std::string name = "F" + std::to_string(i) + ".COM";
        write("FEW/" + name, i % 2 == 0 ? kEicar : "clean");
        write("MANY/" + name, i % 2 == 0 ? kEicar + padding : padding);
    }
    settings("tcp:" + a.label() + "," + b.label());
    const Outcome both = scan({"C:\\FEW", "/REPORT=SCANPM.LOG"});
    const std::string log = report();
    EXPECT_EQ(infected(log).size(), 100u) << both.out;
    EXPECT_NE(log.find("  Files scanned:  200\r\n"), std::string::npos) << log;
    for (const auto& d : {a.label(), b.label()}) {
        const size_t at = log.find("  clamd " + d + ": ");
        ASSERT_NE(at, std::string::npos) << log;
        // A daemon must be listed and must not have 0 files: a scan that put everything on one
        // daemon would fail here.
        EXPECT_EQ(log.find("  clamd " + d + ": 0 files"), std::string::npos) << log;
    }

    int fd = -1;
    pid_t pid = -1;
    scan({"C:\\MANY", "/REPORT=SCANPM.LOG"}, &fd, &pid);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    // Returns once the daemon is dead, so the rest of the scan has b alone.
    a.kill(SIGKILL);
    const std::string out = scanpmtest::drain(fd);
    scanpmtest::finish(pid);
    const std::string after = report();
    EXPECT_EQ(infected(after).size(), 100u) << out;
    EXPECT_NE(after.find("  Errors:         0\r\n"), std::string::npos) << after;
    EXPECT_NE(after.find("clamd " + a.label() + " failed during the scan"), std::string::npos)
        << after;
}

}  // namespace
