// The host-file layer against hostile trees: links in and out of a drive, a folder swapped for a
// link while its drive is held, hard links to files outside, read-only files. Every case runs
// twice, through the kernel's openat2 and through the walk made by hand where openat2 is missing.
#include "host/beneath.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "host/proc_stat.h"
#include "host/replace.h"
#include "host/spawn.h"
#include "host/work_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "dos/settings.h"
#include "tests/dos/folder_test.h"
#include "tests/support/read_file.h"

namespace {

namespace fs = std::filesystem;
using dos::host::Fd;
using zentis::testing::readWholeFile;

class HostFile : public dostest::FolderTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        dos::host::useHandWalk(GetParam());
        make("d/in/file", "inside");
        make("out/secret", "outside");
        drive_ = Fd(::open((root_ / "d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(drive_);
    }
    void TearDown() override {
        dos::host::useHandWalk(false);
        FolderTest::TearDown();
    }
    void link(const std::string& target, const std::string& at) {
        fs::create_directories((root_ / at).parent_path());
        fs::create_symlink(target, root_ / at);
    }
    // The text read through openBeneath, or "errno N".
    std::string readBeneath(const std::string& rel) {
        Fd f = dos::host::openBeneath(drive_.get(), rel, O_RDONLY);
        if (!f) {
            return "refused";
        }
        char buf[64];
        const ssize_t n = ::read(f.get(), buf, sizeof buf);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    Fd drive_;
};

TEST_P(HostFile, NamesStayInsideTheDrive) {
    link("in/file", "d/rel");
    link("../out/secret", "d/up");
    link("../../out/secret", "d/in/up2");
    link((root_ / "out/secret").string(), "d/abs");
    link((root_ / "d/in/file").string(), "d/absin");
    link("loop", "d/loop");
    link("../out", "d/outdir");
    struct Case {
        const char* rel;
        const char* expected;
    };
    const Case cases[] = {
        {"in/file", "inside"},
        {"rel", "inside"},
        {"absin", "inside"},
        {"up", "refused"},
        {"in/up2", "refused"},
        {"abs", "refused"},
        {"loop", "refused"},
        {"outdir/secret", "refused"},
        {"in/../../out/secret", "refused"},
        {"/etc/passwd", "refused"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readBeneath(c.rel), c.expected) << c.rel;
    }
}

TEST_P(HostFile, AFolderSwappedForALinkLeadsNowhereOutside) {
    // The drive is held; then its folder IN is renamed and a link to the outside put in its place,
    // as a race between a look and an action would do.
    fs::rename(root_ / "d/in", root_ / "d/in.old");
    link("../out", "d/in");
    make("out/file", "outside twin");
    EXPECT_EQ(readBeneath("in/file"), "refused");
}

// A `..` on the way beneath the drive while something on the machine renames: the kernel may
// answer EAGAIN for such an open, which is no reason to call the name missing.
TEST_P(HostFile, ALinkThroughDotDotOpensWhileTheMachineRenames) {
    link("../in/file", "d/up/via");
    fs::create_directories(root_ / "d/up");
    std::atomic<bool> done{false};
    std::thread renamer([&] {
        make("spin/a", "x");
        for (int i = 0; !done; ++i) {
            fs::rename(root_ / (i % 2 ? "spin/b" : "spin/a"),
                       root_ / (i % 2 ? "spin/a" : "spin/b"));
        }
    });
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        refused += readBeneath("up/via") != "inside";
    }
    done = true;
    renamer.join();
    EXPECT_EQ(refused, 0);
}

// The scan threads open names beneath one drive at the same time: every answer stays what one
// thread alone gets (and the ThreadSanitizer run sees the layer's shared state from many threads).
TEST_P(HostFile, ManyThreadsOpenBeneathOneDriveAtOnce) {
    link("in/file", "d/rel");
    link("../out/secret", "d/up");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                wrong += readBeneath("rel") != "inside";
                wrong += readBeneath("in/file") != "inside";
                wrong += readBeneath("up") != "refused";
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong, 0);
}

TEST_P(HostFile, NoXdevStopsAtAnotherFileSystem) {
    if (!fs::exists("/proc/self")) {
        GTEST_SKIP() << "no /proc here";
    }
    Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    Fd f = dos::host::openBeneath(root.get(), "proc/self/status", O_RDONLY, 0, dos::host::kNoXdev);
    EXPECT_FALSE(f) << "/proc is a file system of its own";
}

INSTANTIATE_TEST_SUITE_P(Walks, HostFile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "ByHand" : "Openat2";
                         });

class Replace : public dostest::FolderTest {
  protected:
    dos::host::Place placeOfFile(const std::string& rel) {
        Fd folder(::open((root_ / rel).parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        auto p = dos::host::placeIn(folder.get(), fs::path(rel).filename().string());
        EXPECT_TRUE(p);
        return std::move(*p);
    }
};

TEST_F(Replace, NeverWritesThroughASecondLink) {
    make("out/shared", "outside");
    fs::create_directories(root_ / "d");
    fs::create_hard_link(root_ / "out/shared", root_ / "d/HL.LOG");
    // An append refuses the handle of a file with a second link: the caller replaces the name.
    EXPECT_FALSE(dos::host::openAppend(placeOfFile("d/HL.LOG")));
    EXPECT_EQ(errno, EMLINK);
    dos::host::Replacement r(placeOfFile("d/HL.LOG"), 0644);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.write("report"));
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(readWholeFile(root_ / "out/shared"), "outside");
    EXPECT_EQ(readWholeFile(root_ / "d/HL.LOG"), "report");
}

TEST_F(Replace, ALinkIsReplacedItselfAndAnAbandonedReplacementLeavesNoTrace) {
    make("out/target", "outside");
    fs::create_directories(root_ / "d");
    fs::create_symlink(root_ / "out/target", root_ / "d/L.TXT");
    EXPECT_FALSE(dos::host::openAppend(placeOfFile("d/L.TXT")));
    {
        dos::host::Replacement r(placeOfFile("d/L.TXT"), 0644);
        ASSERT_TRUE(r.write("half"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "d"), fs::directory_iterator()), 1);
    dos::host::Replacement r(placeOfFile("d/L.TXT"), 0644);
    ASSERT_TRUE(r.write("new"));
    ASSERT_TRUE(r.commit());
    EXPECT_FALSE(fs::is_symlink(root_ / "d/L.TXT"));
    EXPECT_EQ(readWholeFile(root_ / "out/target"), "outside");
}

TEST_F(Replace, WriteTargetsAndTheReadOnlyAttribute) {
    make("d/RO.TXT", "keep");
    ::chmod((root_ / "d/RO.TXT").c_str(), 0444);
    make("d/RW.TXT", "x");
    ::mkfifo((root_ / "d/PIPE").c_str(), 0644);
    fs::create_directories(root_ / "d/SUB");
    using W = dos::host::WriteTarget;
    EXPECT_EQ(dos::host::writeTarget(placeOfFile("d/RO.TXT")), W::ReadOnly);
    EXPECT_EQ(dos::host::writeTarget(placeOfFile("d/RW.TXT")), W::File);
    EXPECT_EQ(dos::host::writeTarget(placeOfFile("d/PIPE")), W::Other);
    EXPECT_EQ(dos::host::writeTarget(placeOfFile("d/SUB")), W::Folder);
    EXPECT_EQ(dos::host::writeTarget(placeOfFile("d/NEW")), W::New);
    EXPECT_TRUE(dos::host::openAppend(placeOfFile("d/RW.TXT")));
}

// A hang-up while an update runs: its work files go, last named first, and nothing else does.
TEST_F(Replace, WorkFilesGoWhenTheProgramIsEndedBySignal) {
    make("w/DIR.TXT", "listing");
    make("w/DATNEW.$$$/A.DAT", "staged");
    make("w/KEEP.DAT", "the user's");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::chdir((root_ / "w").c_str());
        dos::host::removeOnEnd("DIR.TXT");
        dos::host::removeOnEnd("DATNEW.$$$");
        dos::host::removeOnEnd("DATNEW.$$$/A.DAT");
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            dos::host::removeWorkFilesNow();
            ::_exit(0);
        };
        ::sigaction(SIGHUP, &sa, nullptr);
        ::raise(SIGHUP);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(root_ / "w/DIR.TXT"));
    EXPECT_FALSE(fs::exists(root_ / "w/DATNEW.$$$"));
    EXPECT_EQ(readWholeFile(root_ / "w/KEEP.DAT"), "the user's");
}

// A DOS program's open for reading: a file reads blocking, a pipe in the name's place is opened
// without waiting for a writer, a folder is reported as one, and a link out of the drive is not
// followed.
TEST_F(Replace, OpenToReadOpensAsADosProgramDoes) {
    make("d/in/file", "inside");
    make("out/secret", "outside");
    ASSERT_EQ(::mkfifo((root_ / "d/PIPE").c_str(), 0600), 0);
    fs::create_symlink(root_ / "out/secret", root_ / "d/OUT");
    dos::Settings settings;
    settings.drives[2] = root_ / "d";
    dos::useSettings(settings);
    struct Case {
        const char* name;
        bool opened;
        mode_t type;
        bool blocking;
    };
    const Case cases[] = {
        {"C:\\IN\\FILE", true, S_IFREG, true},
        {"C:\\PIPE", true, S_IFIFO, false},
        {"C:\\IN", true, S_IFDIR, false},
        {"C:\\OUT", false, 0, false},
    };
    for (const Case& c : cases) {
        struct stat st {};
        const Fd fd = dos::host::openToRead(dos::resolve(c.name), st);
        ASSERT_EQ(static_cast<bool>(fd), c.opened) << c.name;
        if (!c.opened) {
            continue;
        }
        EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.name;
        if (c.type != S_IFDIR) {
            EXPECT_EQ((::fcntl(fd.get(), F_GETFL) & O_NONBLOCK) == 0, c.blocking) << c.name;
        }
    }
}

// A program started from its held handle is the very file that was held, whatever its name leads
// to by the time it starts; a script held so runs too, and a handle kept for it arrives as 3.
class StartProgram : public dostest::FolderTest {};

TEST_F(StartProgram, RunsTheHeldFileNotWhatItsNameLeadsToNow) {
    struct Case {
        const char* what;
        std::string held;  // the program's text
        int status;
    };
    const Case cases[] = {
        {"program", "", 0},  // /bin/true, copied
        {"script", "#!/bin/sh\nread line <&3; [ \"$line\" = kept ] && exit 7; exit 1\n", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path prog = root_ / "PROG.EXE";
        fs::remove(prog);
        if (c.held.empty()) {
            fs::copy_file("/bin/true", prog);
        } else {
            make("PROG.EXE", c.held);
        }
        fs::permissions(prog, fs::perms::owner_all);
        const Fd held(::open(prog.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(held);
        // The name now leads to another program, which would leave a mark.
        const fs::path other =
            make("OTHER.EXE", "#!/bin/sh\ntouch '" + (root_ / "MARK").string() + "'\nexit 3\n");
        fs::permissions(other, fs::perms::owner_all);
        ASSERT_EQ(::rename(other.c_str(), prog.c_str()), 0);
        make("KEPT", "kept\n");
        const Fd kept(::open((root_ / "KEPT").c_str(), O_RDONLY | O_CLOEXEC));
        dos::host::Program p;
        p.path = prog.string();
        p.file = held.get();
        p.args = {"PROG"};
        p.keep = {kept.get()};
        const auto pid = dos::host::start(p);
        ASSERT_TRUE(pid) << std::strerror(pid.error());
        EXPECT_EQ(dos::host::wait(*pid), c.status);
        EXPECT_FALSE(fs::exists(root_ / "MARK"));
    }
}

// The folder a program starts in is entered before the handles it is given are put in place, so
// a folder handle whose number one of them takes (an adapter that opened its folder first, as 3)
// is still the folder it starts in.
TEST_F(StartProgram, StartsInItsHeldFolderWhateverNumbersTheKeptHandlesTake) {
    make("SUB/KEPT", "kept\n");
    // Both well above 3, so that putting the folder at 3 below takes neither's number.
    const Fd kept(::fcntl(Fd(::open((root_ / "SUB/KEPT").c_str(), O_RDONLY | O_CLOEXEC)).get(),
                          F_DUPFD_CLOEXEC, 20));
    const Fd folder(
        ::fcntl(Fd(::open((root_ / "SUB").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(),
                F_DUPFD_CLOEXEC, 20));
    ASSERT_TRUE(kept && folder);
    // The folder's handle under the number the kept file is to arrive as.
    const Fd saved(::fcntl(3, F_DUPFD_CLOEXEC, 20));
    ASSERT_EQ(::dup3(folder.get(), 3, O_CLOEXEC), 3);
    dos::host::Program p;
    p.path = "/bin/sh";
    p.args = {"sh", "-c", "read line <&3 && [ \"$line\" = kept ] && [ -f KEPT ] && exit 7; exit 1"};
    p.cwdFolder = 3;
    p.keep = {kept.get()};
    const auto pid = dos::host::start(p);
    if (saved) {
        ::dup3(saved.get(), 3, O_CLOEXEC);
    } else {
        ::close(3);
    }
    ASSERT_TRUE(pid) << std::strerror(pid.error());
    EXPECT_EQ(dos::host::wait(*pid), 7);
}

// A program started on a terminal leads a session of its own with that terminal as its
// controlling one, and gets no handle of ours that was left open by mistake.
TEST_F(StartProgram, OnATerminalWithNothingElseOpen) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const Fd m(master), s(slave);
    const Fd leaked(::open("/dev/null", O_RDONLY));  // no close-on-exec
    ASSERT_TRUE(leaked);
    dos::host::Program p;
    p.path = "/bin/sh";
    p.args = {"sh", "-c",
              "exec 3</dev/tty || exit 1; [ -e /proc/$$/fd/" + std::to_string(leaked.get()) +
                  " ] && exit 2; exit 0"};
    p.terminal = s.get();
    p.allSignalsDefault = true;
    p.closeOthers = true;
    const auto pid = dos::host::start(p);
    ASSERT_TRUE(pid) << std::strerror(pid.error());
    EXPECT_EQ(dos::host::wait(*pid), 0);

    p.path = (root_ / "missing").string();
    const auto none = dos::host::start(p);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ENOENT);
}

// A program asked to get a signal when its starter ends gets it, and only then: its starter (a
// child of the test) starts it and ends; the test, the subreaper of the orphan, sees how it ended.
TEST(StartProgramByFork, GetsTheParentDeathSignalWhenItsStarterEnds) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const int signal : {0, SIGTERM}) {
        SCOPED_TRACE(signal);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const Fd readEnd(fds[0]);
        const pid_t starter = ::fork();
        if (starter == 0) {
            dos::host::Program p;
            p.path = "/bin/sleep";
            p.args = {"sleep", "30"};
            p.parentDeathSignal = signal;
            const auto pid = dos::host::start(p);
            const pid_t got = pid ? *pid : -1;
            ::_exit(::write(fds[1], &got, sizeof got) == sizeof got ? 0 : 1);
        }
        ::close(fds[1]);
        pid_t program = -1;
        ASSERT_EQ(::read(readEnd.get(), &program, sizeof program),
                  static_cast<ssize_t>(sizeof program));
        EXPECT_EQ(dos::host::wait(starter), 0);
        ASSERT_GT(program, 0);
        const auto end = dos::host::waitWithin(program, signal != 0 ? 5000 : 300);
        if (signal == 0) {
            EXPECT_EQ(end, std::nullopt) << "ended with no signal asked for";
            ::kill(program, SIGKILL);
            dos::host::wait(program);
        } else {
            EXPECT_EQ(end, std::optional<int>(128 + signal));
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A start by fork (asked for a signal at the parent's end, or closing every other handle while
// starting a held program) still gives the kept handle as 3, the held folder, a session of its
// own and no other handle; a held script keeps the handle its interpreter reads it through.
class StartByFork : public dostest::FolderTest {};

TEST_F(StartByFork, KeepsHandlesFolderAndSessionAndClosesTheRest) {
    make("SUB/KEPT", "kept\n");
    const Fd folder(::open((root_ / "SUB").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Fd leaked(::open("/dev/null", O_RDONLY));  // no close-on-exec
    ASSERT_TRUE(folder && leaked);
    const std::string checks =
        "read line <&3 && [ \"$line\" = kept ] && [ -f KEPT ] || exit 1\n"
        "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] || exit 2\n"
        "[ -e /proc/$$/fd/" +
        std::to_string(leaked.get()) + " ] && exit 3\nexit 7\n";
    const fs::path script = make("CHECK.SH", "#!/bin/sh\n" + checks);
    fs::permissions(script, fs::perms::owner_all);
    const Fd shell(::open("/bin/sh", O_RDONLY | O_CLOEXEC));
    const Fd held(::open(script.c_str(), O_RDONLY | O_CLOEXEC));
    struct Case {
        const char* what;
        int file;
        std::vector<std::string> args;
        int signal;
    };
    const Case cases[] = {
        {"signal at the parent's end", -1, {"sh", "-c", checks}, SIGTERM},
        {"held program", shell.get(), {"sh", "-c", checks}, 0},
        {"held script", held.get(), {"CHECK.SH"}, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened for each: the program reads it to its end.
        const Fd kept(::open((root_ / "SUB/KEPT").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(kept);
        dos::host::Program p;
        p.path = "/bin/sh";
        p.file = c.file;
        p.args = c.args;
        p.cwdFolder = folder.get();
        p.keep = {kept.get()};
        p.newSession = true;
        p.closeOthers = true;
        p.parentDeathSignal = c.signal;
        const auto pid = dos::host::start(p);
        ASSERT_TRUE(pid) << std::strerror(pid.error());
        EXPECT_EQ(dos::host::wait(*pid), 7);
    }
}

TEST_F(StartByFork, AnExecFailureGivesItsErrno) {
    const fs::path plain = make("PLAIN.EXE", "not a program\n");
    const struct Case {
        std::string path;
        int error;
    } cases[] = {{(root_ / "missing").string(), ENOENT}, {plain.string(), EACCES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        dos::host::Program p;
        p.path = c.path;
        p.args = {"PROG"};
        p.parentDeathSignal = SIGTERM;
        const auto pid = dos::host::start(p);
        ASSERT_FALSE(pid);
        EXPECT_EQ(pid.error(), c.error);
    }
}

TEST(ProcStat, ReadsTheFieldsAfterTheName) {
    // The fields after the session up to the start time, the 22nd, and two more.
    const std::string tail = " 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 5555 100 200";
    const struct {
        std::string line;
        bool ok;
        const char* name;
        char state;
        pid_t parent, group, session;
    } cases[] = {
        {"12 (sh) S 1 12 12" + tail, true, "sh", 'S', 1, 12, 12},
        {"12 (a) b) (c) Z 7 8 9" + tail, true, "a) b) (c", 'Z', 7, 8, 9},  // a name holding ") ("
        {"12 (x y) R 3 4 5" + tail, true, "x y", 'R', 3, 4, 5},
        {"12 (sh S 1 12 12" + tail, false, "", 0, 0, 0, 0},  // no end of the name
        {"12 (sh) S 1 x 12" + tail, false, "", 0, 0, 0, 0},
        {"12 (sh) S 1 12 12 0 -1 4194560", false, "", 0, 0, 0, 0},  // no start time
        {"", false, "", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto st = dos::host::parseProcStat(c.line);
        ASSERT_EQ(st.ok(), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(st->name, c.name) << c.line;
            EXPECT_EQ(st->state, c.state) << c.line;
            EXPECT_EQ(st->parent, c.parent) << c.line;
            EXPECT_EQ(st->group, c.group) << c.line;
            EXPECT_EQ(st->session, c.session) << c.line;
            EXPECT_EQ(st->startTime, 5555u) << c.line;
        }
    }
    const auto self = dos::host::procStat(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->state, 'R');
    EXPECT_EQ(dos::host::procStat(0).error(), ENOENT);
}

// A bounded wait gives a program's status once it has ended, and nothing while it still runs.
TEST(WaitWithin, GivesTheStatusOfAnEndOrNothingBeforeIt) {
    dos::host::Program quick;
    quick.path = "/bin/sh";
    quick.args = {"sh", "-c", "exit 5"};
    const auto ended = dos::host::start(quick);
    ASSERT_TRUE(ended);
    EXPECT_EQ(dos::host::waitWithin(ended.value(), 5000), std::optional<int>(5));
    dos::host::Program slow = quick;
    slow.args = {"sh", "-c", "sleep 5"};
    const auto running = dos::host::start(slow);
    ASSERT_TRUE(running);
    EXPECT_EQ(dos::host::waitWithin(running.value(), 50), std::nullopt);
    ::kill(running.value(), SIGKILL);
    EXPECT_EQ(dos::host::waitWithin(running.value(), 5000), std::optional<int>(128 + SIGKILL));
}

TEST(LookupMessage, CutsAVeryLongName) {
    const std::string name = "C:\\" + std::string(100000, 'A');
    const std::string m = dos::host::lookupMessage(dos::Lookup::NoPath, name);
    EXPECT_EQ(m.rfind("Path not found - C:\\AAA", 0), 0u);
    EXPECT_LT(m.size(), 300u);
}

}  // namespace
