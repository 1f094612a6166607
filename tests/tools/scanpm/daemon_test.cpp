// SCANPM on daemons that misbehave: one that never answers a scan, one that calls every file
// infected, one that finds nothing, one that answers out of form or floods. Each is a fake daemon
// of the test (fake_daemon.h), so these run wherever SCANPM builds, clamd or not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "tests/tools/scanpm/fake_daemon.h"
#include "tests/tools/scanpm/samples.h"
#include "tests/tools/scanpm/scanpm_process.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_end.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tools/scanpm/daemon.h"

namespace daemontest {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;
using zentis::testing::waitUntil;
using namespace std::chrono_literals;
using scanpmtest::FakeDaemon;
using Mode = FakeDaemon::Mode;

class Daemons : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = zentis::testing::makeTempDir("scanpmdaemons");
        work_ = root_ / "ZENTIS";
        scanpmtest::installScanner(work_);
        // Ten files, every other one the test file.
        for (int i = 0; i < 10; ++i) {
            write("TREE/F" + std::to_string(i) + ".COM",
                  i % 2 == 0 ? scanpmtest::kEicar : std::string(3000 + i, 'c'));
        }
    }
    void TearDown() override { zentis::testing::removeTree(root_); }

    void write(const std::string& rel, const std::string& bytes) {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    void settings(const std::string& engine, const std::string& timeout = "1") {
        std::ofstream(work_ / "ZENTIS.INI")
            << "DRIVE_C=..\nENGINE=" << engine << "\nENGINE_TIMEOUT=" << timeout << "\n";
    }
    // SCANPM with `args`; killed (and the test failed) when it has not ended within `limit`.
    scanpmtest::Outcome scan(const std::vector<std::string>& args,
                             std::chrono::seconds limit = 20s) {
        int fd = -1;
        const pid_t pid = start(args, fd);
        scanpmtest::Outcome r;
        int st = 0;
        if (!zentis::testing::waitForChild(pid, st, limit)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            ADD_FAILURE() << "SCANPM did not end within " << limit.count() << " s";
        }
        r.out = scanpmtest::drain(fd);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return r;
    }
    pid_t start(const std::vector<std::string>& args, int& fd) {
        return scanpmtest::startScanpm(
            work_, args, fd, {},
            {"ZENTIS_HOME", "ZENTIS_ENGINE", "ZENTIS_SETTINGS", "ZENTIS_ENGINE_TIMEOUT"});
    }
    std::string report() const { return readWholeFile(work_ / "SCANPM.LOG"); }
    unsigned left() const {
        unsigned n = 0;
        for (int i = 0; i < 10; ++i) {
            n += fs::exists(root_ / ("TREE/F" + std::to_string(i) + ".COM")) ? 1 : 0;
        }
        return n;
    }

    fs::path root_, work_;
};

// A daemon is trusted with /DEL only once it has called a file of random bytes clean and found
// the test file: one that fails is not used, says why, and the scan goes on with the others or,
// with none left, is not made.
TEST_F(Daemons, ADaemonThatFailsItsProbesIsNotUsed) {
    struct Case {
        Mode mode;
        const char* why;
    };
    for (const Case& c :
         {Case{Mode::FoundEverything, "it calls random bytes infected (Eicar-Test-Signature)"},
          Case{Mode::MissesSample, "it misses the anti-virus test file"}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        FakeDaemon bad(c.mode);
        settings(bad.engine());
        const auto alone = scan({"C:\\TREE", "/DEL", "/REPORT=SCANPM.LOG"});
        EXPECT_EQ(alone.status, 2) << alone.out;
        EXPECT_NE(alone.out.find("The clamd daemon " + bad.label() + " cannot be used: " + c.why),
                  std::string::npos)
            << alone.out;
        EXPECT_NE(alone.out.find("No scan was made."), std::string::npos) << alone.out;
        EXPECT_EQ(left(), 10u);

        FakeDaemon good(Mode::Honest);
        settings(bad.engine() + "," + good.label());
        const auto both = scan({"C:\\TREE", "/DEL", "/REPORT=SCANPM.LOG"});
        EXPECT_EQ(both.status, 1) << both.out;
        EXPECT_NE(report().find(bad.label() + "  not used: " + c.why), std::string::npos)
            << report();
        EXPECT_EQ(left(), 5u) << both.out;  // the five test files, and nothing else
        EXPECT_EQ(bad.scans(), c.mode == Mode::FoundEverything ? 2u : 4u);
        for (int i = 0; i < 10; i += 2) {
            write("TREE/F" + std::to_string(i) + ".COM", scanpmtest::kEicar);
        }
    }
}

// A daemon that takes files and then gives no answer, within ENGINE_TIMEOUT, has failed: its files
// go to another daemon, or, with none left, are errors by name. Whether it still says PONG (a
// hung scan) or nothing at all (a machine gone), the scan ends.
TEST_F(Daemons, ADaemonPastItsDeadlineIsLeftAndItsFilesGoElsewhere) {
    for (const Mode mode : {Mode::HangsAfterProbes, Mode::MuteAfterProbes}) {
        SCOPED_TRACE(static_cast<int>(mode));
        {
            FakeDaemon hung(mode);
            FakeDaemon good(Mode::Honest);
            settings(hung.engine() + "," + good.label(),
                     mode == Mode::MuteAfterProbes ? "30" : "1");
            const auto r = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
            const std::string log = report();
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(log.find("  Infected:       5\r\n"), std::string::npos) << log;
            EXPECT_NE(log.find("  Errors:         0\r\n"), std::string::npos) << log;
            EXPECT_NE(
                log.find("clamd " + hung.label() + " failed during the scan (" +
                         (mode == Mode::MuteAfterProbes ? "no answer, and none to PING within 2 s"
                                                        : "no answer within 1 s (ENGINE_TIMEOUT)")),
                std::string::npos)
                << log;
        }
        if (mode == Mode::MuteAfterProbes) {
            continue;  // the same path as a hung one, once it has failed
        }
        FakeDaemon hung(mode);
        settings(hung.engine());
        const auto r = scan({"C:\\TREE", "/DEL", "/RPTERR", "/REPORT=SCANPM.LOG"});
        const std::string log = report();
        EXPECT_NE(log.find("  Errors:         10\r\n"), std::string::npos) << log;
        for (int i = 0; i < 10; ++i) {
            EXPECT_NE(log.find("C:\\TREE\\F" + std::to_string(i) + ".COM"), std::string::npos)
                << log;
        }
        EXPECT_NE(log.find("not scanned: no clamd daemon is left"), std::string::npos) << log;
        EXPECT_EQ(left(), 10u);
    }
}

// Ctrl-C ends the scan at once, whether the daemon hangs over a probe or over a file of the scan,
// however long ENGINE_TIMEOUT is.
TEST_F(Daemons, CtrlCStopsAtOnceWhileADaemonHangs) {
    for (const Mode mode : {Mode::HangsAlways, Mode::HangsAfterProbes}) {
        SCOPED_TRACE(static_cast<int>(mode));
        FakeDaemon hung(mode);
        settings(hung.engine(), "10m");
        int fd = -1;
        const pid_t pid = start({"C:\\TREE", "/REPORT=SCANPM.LOG"}, fd);
        const unsigned before = mode == Mode::HangsAlways ? 1 : 3;
        waitUntil([&] { return hung.scans() >= before; }, 10s);
        ASSERT_GE(hung.scans(), before);
        const auto stopped = scanpmtest::interrupt(pid);
        const std::string out = scanpmtest::drain(fd);
        ASSERT_TRUE(stopped.ended) << out;
        EXPECT_LT(stopped.took, 2s) << out;
        EXPECT_NE(
            out.find(mode == Mode::HangsAlways ? "before the scan began" : "Scan interrupted"),
            std::string::npos)
            << out;
    }
}

// A daemon whose machine takes no connection (its queue full, a firewall dropping the packets)
// holds SCANPM in connecting, for a few seconds at most: Ctrl-C ends the wait at once.
TEST_F(Daemons, CtrlCStopsAtOnceWhileConnecting) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    // Connections never taken fill the queue: the next one waits for an answer that never comes.
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        waiting.push_back(s);
    }
    settings("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    int fd = -1;
    const pid_t pid = start({"C:\\TREE", "/REPORT=SCANPM.LOG"}, fd);
    std::this_thread::sleep_for(500ms);
    const auto stopped = scanpmtest::interrupt(pid);
    const std::string out = scanpmtest::drain(fd);
    ASSERT_TRUE(stopped.ended) << out;
    EXPECT_LT(stopped.took, 1s) << out;
    EXPECT_NE(out.find("No scan was made."), std::string::npos) << out;
    for (const int s : waiting) {
        ::close(s);
    }
    ::close(listener);
}

// What a daemon says once trusted is still read strictly: an answer out of form, or one that
// never ends, is an error for its file, never a finding, and says what it was.
TEST_F(Daemons, AnAnswerOutOfFormOrAFloodIsAnErrorNeverAFinding) {
    struct Case {
        Mode mode;
        std::string answer;
        const char* why;
    };
    for (const Case& c : {
             // The session's fourth request: after VERSION and the two probes.
             Case{Mode::AnswerAfterProbes, "4: fd[5]: Eicar FOUND extra", "not clamd's"},
             Case{Mode::AnswerAfterProbes, "5: fd[5]: Eicar FOUND", "not clamd's"},
             Case{Mode::AnswerAfterProbes, "4: fd[5]: Two Words FOUND", "not clamd's"},
             Case{Mode::AnswerAfterProbes, "4: Eicar FOUND", "not clamd's"},
             Case{Mode::FloodAfterProbes, "",
                  "an answer of more than 4096 bytes with no end, which is not clamd's"},
         }) {
        SCOPED_TRACE(c.answer);
        FakeDaemon odd(c.mode, c.answer, root_ / "fake.sock");
        settings(odd.engine());
        const auto r = scan({"C:\\TREE\\F0.COM", "/DEL", "/REPORT=SCANPM.LOG"});
        EXPECT_NE(r.status, 1) << r.out;
        EXPECT_EQ(report().find(".COM  Infected"), std::string::npos) << report();
        EXPECT_NE(report().find(c.why), std::string::npos) << report();
        EXPECT_TRUE(fs::exists(root_ / "TREE/F0.COM"));
    }
}

}  // namespace daemontest

namespace daemontest {

// An anonymous file holding `bytes`.
int fileHolding(const std::string& bytes) {
    const int fd = ::memfd_create("daemon-test", MFD_CLOEXEC);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return fd;
}

// Each daemon keeps a cache of the files it found clean, so a file goes to the same daemon scan
// after scan while that one has a thread free: the files spread over the daemons, and each is
// handed to the one it went to the first time.
TEST(DaemonPool, AFileGoesToTheSameDaemonScanAfterScan) {
    const fs::path dir = zentis::testing::makeTempDir("scanpmsame");
    FakeDaemon one(Mode::Honest, "", dir / "one.sock");
    FakeDaemon two(Mode::Honest, "", dir / "two.sock");
    scanpm::DaemonAddress a, b;
    a.path = (dir / "one.sock").string();
    b.path = (dir / "two.sock").string();
    scanpm::DaemonPool pool({a, b}, 2, scanpm::Proof::Clean, 5);
    ASSERT_FALSE(pool.start().has_value());
    const std::atomic<bool> stop{false};
    std::vector<int> files;
    for (int i = 0; i < 24; ++i) {
        files.push_back(fileHolding("file " + std::to_string(i)));
    }
    // The daemon each file went to, in each of two scans of them all.
    std::vector<std::vector<int>> went(2);
    for (auto& scan : went) {
        for (const int fd : files) {
            const unsigned long before = pool.daemons().front().files;
            ASSERT_EQ(pool.scan(fd, 8, stop)->kind, scanpm::DaemonVerdict::Kind::Clean);
            scan.push_back(pool.daemons().front().files != before ? 0 : 1);
        }
    }
    EXPECT_EQ(went[0], went[1]);
    const auto first = std::count(went[0].begin(), went[0].end(), 0);
    EXPECT_GT(first, 0) << "every file went to the second daemon";
    EXPECT_LT(first, 24) << "every file went to the first daemon";
    for (const int fd : files) {
        ::close(fd);
    }
    zentis::testing::removeTree(dir);
}

// A large file waits for its own daemon behind the file that daemon has in hand, where a small one
// goes to another daemon: its own finds it in its cache of clean files, and the large files, which
// are started first, would otherwise each be scanned in full by whichever daemon was free.
TEST(DaemonPool, ALargeFileWaitsForItsOwnDaemonWhereASmallOneGoesElsewhere) {
    const fs::path dir = zentis::testing::makeTempDir("scanpmlarge");
    std::array<std::optional<FakeDaemon>, 2> fakes;
    fakes[0].emplace(Mode::Honest, "", dir / "one.sock");
    fakes[1].emplace(Mode::Honest, "", dir / "two.sock");
    scanpm::DaemonAddress a, b;
    a.path = (dir / "one.sock").string();
    b.path = (dir / "two.sock").string();
    scanpm::DaemonPool pool({a, b}, 2, scanpm::Proof::Clean, 5);  // one thread and one ahead
    ASSERT_FALSE(pool.start().has_value());
    const std::atomic<bool> stop{false};
    // Scanned one at a time, each file goes to its own daemon: three files of the first's own.
    std::vector<int> own;
    for (int i = 0; own.size() < 3 && i < 64; ++i) {
        const int fd = fileHolding("file " + std::to_string(i));
        const unsigned before = fakes[0]->scans();
        ASSERT_EQ(pool.scan(fd, 8, stop)->kind, scanpm::DaemonVerdict::Kind::Clean);
        if (fakes[0]->scans() != before) {
            own.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    ASSERT_EQ(own.size(), 3u);
    struct Case {
        off_t size;
        int daemonTakingIt;
    };
    for (const Case c : {Case{8, 1}, Case{4 << 20, 0}}) {
        SCOPED_TRACE(c.size);
        // The first daemon holds a file in hand, unanswered, while the next file of its own comes.
        fakes[0]->hold(true);
        const unsigned held = fakes[0]->scans();
        std::thread inHand([&] { pool.scan(own[0], 8, stop); });
        waitUntil([&] { return fakes[0]->scans() > held; }, 5s);
        std::array<unsigned, 2> before{fakes[0]->scans(), fakes[1]->scans()};
        std::thread next([&] { pool.scan(own[c.size == 8 ? 1 : 2], c.size, stop); });
        waitUntil([&] { return fakes[1]->scans() > before[1]; }, 300ms);
        fakes[0]->hold(false);
        inHand.join();
        next.join();
        EXPECT_EQ(fakes[1]->scans() - before[1], c.daemonTakingIt == 1 ? 1u : 0u);
        EXPECT_EQ(fakes[0]->scans() - before[0], c.daemonTakingIt == 0 ? 1u : 0u);
    }
    for (const int fd : own) {
        ::close(fd);
    }
    zentis::testing::removeTree(dir);
}

// A daemon that comes up while files are being scanned joins at once: it proves itself, and the
// files go to whichever is free, so the one that was ready, slow to answer, no longer holds
// them up.
TEST(DaemonPool, ADaemonThatBecomesReadyJoinsTheScan) {
    const fs::path dir = zentis::testing::makeTempDir("scanpmjoin");
    FakeDaemon first(Mode::SlowHonest, "", dir / "first.sock");
    scanpm::DaemonAddress a, b;
    a.path = (dir / "first.sock").string();
    b.path = (dir / "later.sock").string();
    scanpm::DaemonPool pool({a}, 1, scanpm::Proof::Clean, 5);
    ASSERT_FALSE(pool.start().has_value());
    std::atomic<bool> laterGone{false};
    pool.admitWhenReady({b}, [&](const scanpm::DaemonAddress&) { return laterGone.load(); });
    EXPECT_EQ(pool.capacity(), 2u);
    const std::atomic<bool> stop{false};
    const int clean = fileHolding(std::string(2000, 'c'));
    const int sample = fileHolding(scanpmtest::kEicar);
    EXPECT_EQ(pool.scan(sample, static_cast<off_t>(scanpmtest::kEicar.size()), stop)->kind,
              scanpm::DaemonVerdict::Kind::Found);
    // A daemon with a session free takes the file also when the caller will not wait.
    EXPECT_TRUE(pool.scan(clean, 2000, stop, false).has_value());
    std::optional<FakeDaemon> later;
    later.emplace(Mode::Honest, "", dir / "later.sock");
    waitUntil([&] { return pool.inUse() >= 2; }, 10s);
    ASSERT_EQ(pool.inUse(), 2u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                EXPECT_EQ(pool.scan(clean, 2000, stop)->kind, scanpm::DaemonVerdict::Kind::Clean);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(first.scans() + later->scans(), 1u + 2u + 1u + 100u);
    EXPECT_GT(later->scans(), 1u + 10u) << "the daemon that joined took few files";
    ::close(clean);
    ::close(sample);
    laterGone = true;
    later.reset();
    zentis::testing::removeTree(dir);
}

// A daemon still loading that ends instead is given up, and the scan does not wait for it.
TEST(DaemonPool, ADaemonThatEndsWhileLoadingIsGivenUp) {
    const fs::path dir = zentis::testing::makeTempDir("scanpmjoin");
    scanpm::DaemonAddress later;
    later.path = (dir / "never.sock").string();
    scanpm::DaemonPool pool({}, 1, scanpm::Proof::Clean, 5);
    std::atomic<bool> gone{false};
    pool.admitWhenReady({later}, [&](const scanpm::DaemonAddress&) { return gone.load(); });
    const std::atomic<bool> stop{false};
    const int clean = fileHolding("x");
    EXPECT_FALSE(pool.scan(clean, 1, stop, false).has_value());
    gone = true;
    const auto v = pool.scan(clean, 1, stop);
    EXPECT_EQ(v->kind, scanpm::DaemonVerdict::Kind::Error);
    EXPECT_NE(v->text.find("no clamd daemon is left"), std::string::npos) << v->text;
    ::close(clean);
    zentis::testing::removeTree(dir);
}

}  // namespace daemontest
