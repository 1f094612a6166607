// The command runner: the interpreter run in a real pseudo-terminal, with pty_child standing in
// for COMMAND.COM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dos/settings.h"
#include "platform/pty_runner.h"
#include "tests/support/headless_backend.h"
#include "tests/support/read_file.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace zentis {
namespace {

namespace fs = std::filesystem;
using testing::textAt;

// Sets (or unsets) one environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // The value is copied because the pointer from getenv may no longer hold the old text
            // once setenv or unsetenv has run.
            old_ = old;
        }
        apply(value);
    }
    // When the variable was unset before, old_ is empty and apply unsets it again, so "unset" is
    // not turned into an empty string. Objects for the same variable must end in reverse order of
    // their creation, as nested scopes do.
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // The pointer is kept, not the text, so the name must outlive the object; the callers here
    // pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------------------------
// PtyCommands: pty_child as the command interpreter in a real pseudo-terminal.

fs::path ptyChild() {
    const char* bin = std::getenv("ZENTIS_BIN");
    // An empty path stands for "not configured"; SetUp turns it into a failure with a hint.
    return bin != nullptr ? fs::path(bin) / "pty_child" : fs::path();
}

// Scripted keys as a keyboard the runner watches: they are handed over one at a time, 20 ms
// apart, and only once the running command has shown output, so its terminal is set up by then.
// The descriptor becomes readable when the next key is due.
class ChildKeyboard : public HeadlessBackend {
  public:
    // The timer starts disarmed, so the descriptor is not readable until armIfKeysWait sets it. It
    // is non-blocking so that readKey can ask whether a key is due without waiting.
    ChildKeyboard() : timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
        EXPECT_GE(timer_, 0);
    }
    ~ChildKeyboard() override { ::close(timer_); }
    ChildKeyboard(const ChildKeyboard&) = delete;
    ChildKeyboard& operator=(const ChildKeyboard&) = delete;

    void present(const ScreenModel& screen) override {
        HeadlessBackend::present(screen);
        // A key pushed before the command starts stays queued until the first screen shown while a
        // child group is running.
        if (runningChildGroup() != 0) {
            armIfKeysWait();
        }
    }
    Key readKey(int timeoutMs) override {
        // Only a poll with no wait goes through the timer; other reads take the scripted key
        // straight from the base class.
        if (timeoutMs != 0) {
            return HeadlessBackend::readKey(timeoutMs);
        }
        std::uint64_t expirations = 0;
        // A successful read yields the 8-byte count of expirations and makes the descriptor
        // unreadable again. Before the key is due the read fails at once, and the empty key says
        // that there is nothing yet.
        if (::read(timer_, &expirations, sizeof expirations) != sizeof expirations) {
            return {};
        }
        // This must be cleared before armIfKeysWait runs, which would otherwise return early and
        // leave the second of two queued keys without a due time.
        armed_ = false;
        Key key = HeadlessBackend::readKey(0);
        armIfKeysWait();
        return key;
    }
    int inputFd() const override { return timer_; }

  private:
    void armIfKeysWait() {
        // A timer already set is left alone. Setting it again at each present would push the due
        // time back, and a command that prints without pause could hold off its key for ever.
        if (armed_ || pendingKeys() == 0) {
            return;
        }
        itimerspec due{};
        // The interval stays zero, so the timer fires once for each arming: 20,000,000 ns is 20
        // ms.
        due.it_value.tv_nsec = 20'000'000;
        armed_ = ::timerfd_settime(timer_, 0, &due, nullptr) == 0;
    }
    int timer_;
    bool armed_ = false;
};

class PtyRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(ptyChild().empty()) << "ZENTIS_BIN is not set (run the tests with ctest)";
        ASSERT_TRUE(fs::exists(ptyChild())) << ptyChild();
    }
    void run(const CommandLine& line) { commands.runCommand(line); }

    // The order of these members matters: COMSPEC is set before the runner is built, and backend,
    // console and commands each come before the member built on them. Destruction runs the other
    // way, so the environment is put back last.
    ScopedEnv comspec{"COMSPEC", ptyChild().string()};
    ChildKeyboard backend;
    Console console{backend};
    PtyCommands commands{console};
};

TEST_F(PtyRunner, OutputLandsAtTheCursorAndIsShownAsItComes) {
    console.positionCursor(5, 10);
    // The child stays a while after its output, so the output is shown before the child ends.
    run("linger hello");
    // "hello" fills columns 10 to 14. Reading seven cells from column 9 also checks the blank on
    // either side, and the cursor rests in column 15.
    EXPECT_EQ(textAt(console.screen(), 5, 9, 7), " hello ");
    EXPECT_EQ(console.screen().cursor(), (Cursor{5, 15}));
    EXPECT_GE(backend.presents(), 2);  // while it runs, and at the end
}

TEST_F(PtyRunner, ColourOnlyWhereTheChildGivesOne) {
    // With black on black set in the console, plain child output must take over that colour rather
    // than a default of its own.
    console.setColour(0, 0);
    console.clearScreen();
    run("print hidden");
    EXPECT_EQ(console.screen().at(1, 1), (Cell{'h', {0, 0}}));
    run("color 31 red");
    // "hidden" took columns 1 to 6, so "red" starts at 7. ANSI colour 31 is red, which is 4 in DOS
    // numbering; the background, which the child did not set, stays 0.
    EXPECT_EQ(console.screen().at(1, 7), (Cell{'r', {4, 0}}));
    EXPECT_EQ(console.screen().at(1, 9), (Cell{'d', {4, 0}}));
}

TEST_F(PtyRunner, LinesScrollRows1To24Only) {
    console.clearScreen();
    console.positionCursor(25, 1);
    console.print("STATUS");
    console.positionCursor(1, 1);
    run("lines 40");
    const ScreenModel& s = console.screen();
    EXPECT_EQ(textAt(s, 1, 1, 8), "line 18 ");
    EXPECT_EQ(textAt(s, 23, 1, 8), "line 40 ");
    EXPECT_EQ(s.rowText(24), std::string(80, ' '));
    EXPECT_EQ(textAt(s, 25, 1, 7), "STATUS ");
    EXPECT_EQ(s.cursor(), (Cursor{24, 1}));
}

TEST_F(PtyRunner, CursorEndsWhereTheChildLeftIt) {
    run("goto 10 20 hi");
    EXPECT_EQ(textAt(console.screen(), 10, 20, 2), "hi");
    EXPECT_EQ(console.screen().cursor(), (Cursor{10, 22}));
}

TEST_F(PtyRunner, KeysReachTheChildAsATerminalSendsThem) {
    const struct {
        Key key;
        const char* bytes;
    } cases[] = {
        {keys::kUp, "1b5b41"},
        {keys::kPgDn, "1b5b367e"},
        {keys::function(1), "1b4f50"},
        {keys::function(10), "1b5b32317e"},
        {keys::kBackspace, "7f"},
        {keys::kEnter, "0d"},
        {"a", "61"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        console.clearScreen();
        backend.pushKey(c.key);
        run("readkey");
        // The child prints "ready" and then the bytes it got in hex. The longest case, F10, makes
        // 19 characters, so comparing 20 padded ones shows up surplus bytes in all the cases.
        EXPECT_EQ(textAt(console.screen(), 1, 1, 20),
                  ("readygot " + std::string(c.bytes) + std::string(20, ' ')).substr(0, 20));
        EXPECT_EQ(backend.pendingKeys(), 0u);
    }
}

TEST_F(PtyRunner, CtrlCInterruptsTheChildNotTheProgram) {
    console.clearScreen();
    backend.pushKey("\x03");
    run("sleep");
    const std::string row = console.screen().rowText(1);
    EXPECT_EQ(row.substr(0, 7), "started");
    // The absence of "slept" shows that the command was cut short and did not simply run to its
    // end.
    EXPECT_EQ(row.find("slept"), std::string::npos);
    EXPECT_EQ(runningChildGroup(), 0);
    // The program learns that the user stopped the command; the next command was not stopped.
    EXPECT_TRUE(commands.stoppedByUser());
    // The second command gets an ordinary key so that it can finish by itself; the flag from the
    // first run must not carry over into it.
    backend.pushKey("a");
    run("readkey");
    EXPECT_FALSE(commands.stoppedByUser());
}

TEST_F(PtyRunner, CtrlCReachesACommandThatPrintsWithoutPause) {
    console.clearScreen();
    backend.pushKey("\x03");
    // Output is ready nearly all the time here, so the key gets through only if the runner looks
    // at the keyboard between chunks of output. The time limit catches a runner that drains the
    // output first.
    const auto start = std::chrono::steady_clock::now();
    run("flood");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(backend.pendingKeys(), 0u);
    EXPECT_GE(backend.presents(), 3) << "the output is shown while it comes";
}

TEST_F(PtyRunner, LiteralPieceArrivesSealedInTheOneLineArgument) {
    CommandLine line;
    line.add("argv ").addLiteral("a > b | %PATH% ; c");
    EXPECT_EQ(line.display(), "argv a > b | %PATH% ; c");
    // The text is the literal's bytes in hex: 61 is "a", 203e20 is " > ". The string is split
    // after \x01 because a hex escape takes in all hex digits that follow, so "\x0161" would be
    // read as a single escape.
    const std::string sealed =
        "\x01"
        "61203e2062207c20255041544825203b2063"
        "\x01";
    ASSERT_EQ(line.encoded(), "argv " + sealed);
    console.clearScreen();
    run(line);
    const ScreenModel& s = console.screen();
    // The three arguments are the program name, /C and the whole command line, which stays one
    // argument in spite of its spaces.
    EXPECT_EQ(textAt(s, 1, 1, 7), "argc 3 ");
    EXPECT_EQ(textAt(s, 2, 1, 10), "pty_child ");
    EXPECT_EQ(textAt(s, 3, 1, 3), "/C ");
    // The child shows the marker byte 1 as <01>, so the sealed form can be compared as visible
    // text.
    const std::string shown = "argv <01>61203e2062207c20255041544825203b2063<01>";
    EXPECT_EQ(textAt(s, 4, 1, shown.size() + 1), shown + " ");
}

TEST_F(PtyRunner, ChildHasItsOwnAnsiTerminalOf80By25) {
    // These values differ from the ones expected below, so a runner that passed the parent's
    // environment on unchanged would fail.
    ScopedEnv columns("COLUMNS", "132");
    ScopedEnv term("TERM", "xterm-256color");
    console.clearScreen();
    run("env");
    const ScreenModel& s = console.screen();
    EXPECT_EQ(textAt(s, 1, 1, 10), "TERM=ansi ");
    EXPECT_EQ(textAt(s, 2, 1, 10), "COLUMNS=- ");
    EXPECT_EQ(textAt(s, 3, 1, 8), "LINES=- ");
    EXPECT_EQ(textAt(s, 4, 1, 12), "session own ");
}

// Records the child group the runner reports while the child's output is being shown.
class WatchingBackend : public HeadlessBackend {
  public:
    void present(const ScreenModel& screen) override {
        HeadlessBackend::present(screen);
        groups.push_back(runningChildGroup());
    }
    std::vector<int> groups;
};

// The directory iterator holds a descriptor of its own while it counts. Both counts include it, so
// comparing them is still exact.
int openFds() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST_F(PtyRunner, LeavesNoChildAndNoDescriptorBehind) {
    WatchingBackend watching;
    Console watched(watching);
    PtyCommands runner(watched);
    // Counted after the console and runner exist, so that a difference can come only from running
    // the command.
    const int fdsBefore = openFds();
    runner.runCommand("linger 3 lines");  // stays a while after its output
    EXPECT_EQ(openFds(), fdsBefore);
    // The result -1 with ECHILD means that there is no child at all. A child still running would
    // give 0, and an unreaped one its process id.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // This has to stop the test, because groups[1] is read below.
    ASSERT_GE(watching.groups.size(), 3u);
    EXPECT_EQ(watching.groups.front(), 0);  // the screen shown before the command starts
    EXPECT_GT(watching.groups[1], 0);       // while the output came
    EXPECT_EQ(watching.groups.back(), 0);   // once it had ended
    EXPECT_EQ(runningChildGroup(), 0);
}

// Whether `pid` is a process that has not ended (an ended one may linger as a zombie until its
// new parent reaps it).
bool running(pid_t pid) {
    const std::string text = testing::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads like "123 (name) S ...", and the name may itself hold spaces or
    // parentheses. The state letter is therefore found two places after the last ')'. Text without
    // one counts as a process that is gone.
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' &&
           text[paren + 2] != 'X';
}

TEST_F(PtyRunner, WhatTheCommandLeftRunningEndsWithIt) {
    for (const char* how : {"", " group"}) {
        SCOPED_TRACE(how);
        testing::TempFolder folder;
        const fs::path written = folder.path() / "late.txt";
        run("background " + written.string() + how);
        // The grandchild's first line, its process id, is written before the command goes on.
        const std::string lines = folder.read("late.txt");
        // atoi stops at the end of the first line and gives 0 for an empty file, which the next
        // check rejects.
        const pid_t grandchild = std::atoi(lines.c_str());
        ASSERT_GT(grandchild, 0) << "the grandchild never wrote: " << lines;
        // The grandchild's end may take a moment to show in /proc, so this asks every millisecond
        // for up to two seconds; the check after it decides the result.
        testing::waitUntil([&] { return !running(grandchild); }, std::chrono::seconds(2),
                           std::chrono::milliseconds(1));
        EXPECT_FALSE(running(grandchild))
            << "a grandchild still runs (and writes) after the command";
    }
}

// A keyboard whose descriptor the runner may watch: a pipe, optionally with its writing end
// closed (the terminal went away).
class PipeKeyboard : public HeadlessBackend {
  public:
    explicit PipeKeyboard(bool hungUp) {
        EXPECT_EQ(::pipe(fds_), 0);
        // With the writing end closed, poll reports a hang-up on the reading end at once and goes
        // on doing so, which is what could make a careless loop spin.
        if (hungUp) {
            ::close(fds_[1]);
            // The -1 keeps the destructor from closing the same number again, which might by then
            // belong to another file.
            fds_[1] = -1;
        }
    }
    ~PipeKeyboard() override {
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Nothing is ever read from the pipe, so its state stays the same for the whole run.
    Key readKey(int) override { return {}; }
    int inputFd() const override {
        // The hook runs at the moment the runner asks for the descriptor, which lets a test change
        // conditions in the middle of a run.
        if (onWatch) {
            onWatch();
        }
        return fds_[0];
    }
    std::function<void()> onWatch;

  private:
    int fds_[2] = {-1, -1};
};

// This is processor time used by this process, not time passed: waiting in poll adds almost
// nothing, while a busy loop adds up as fast as the clock.
double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST_F(PtyRunner, AKeyboardThatIsGoneIsNotWaitedOnInALoop) {
    PipeKeyboard keyboard(true);
    Console shown(keyboard);
    PtyCommands runner(shown);
    const double before = cpuSeconds();
    runner.runCommand("pause 400");
    EXPECT_LT(cpuSeconds() - before, 0.15) << "the runner spun while the command ran";
    EXPECT_EQ(textAt(shown.screen(), 1, 1, 6), "paused");
}

TEST_F(PtyRunner, AWaitThatFailsEndsTheCommandInsteadOfHanging) {
    // Once the runner asks for the keyboard, no more descriptors may be used, so its poll of more
    // than one descriptor fails (EINVAL). The child waits for a key that never comes.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own to check each virtual "
                    "call, and this test takes them all away";
#endif
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    PipeKeyboard keyboard(false);
    bool asked = false;
    keyboard.onWatch = [&] {
        asked = true;
        rlimit one = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the saved value can
        // be put back without privileges, and descriptors already open go on working.
        one.rlim_cur = 1;
        ::setrlimit(RLIMIT_NOFILE, &one);
    };
    Console shown(keyboard);
    PtyCommands runner(shown);
    const auto start = std::chrono::steady_clock::now();
    runner.runCommand("readkey");
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Without this the test could pass although the limit was never lowered and no wait had
    // failed.
    EXPECT_TRUE(asked);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(runningChildGroup(), 0);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the child was left unreaped";
}

TEST_F(PtyRunner, AMissingInterpreterIsABadCommand) {
    const dos::Settings saved = dos::activeSettings();
    testing::TempFolder empty;
    const fs::path notExecutable = empty.path() / "plain.com";
    empty.write("plain.com", "not a program");
    const struct {
        const char* name;
        std::optional<std::string> comspec;
    } cases[] = {
        {"host path that does not exist", "/nonexistent/COMMAND.COM"},
        {"host file that is no program", notExecutable.string()},
        {"DOS name that does not exist", "C:\\NOPE.COM"},
        {"no COMSPEC and no COMMAND.COM here", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This overrides the fixture's COMSPEC for one case and puts it back at the end of the
        // pass; an empty optional unsets the variable.
        ScopedEnv env("COMSPEC", c.comspec);
        console.clearScreen();
        console.positionCursor(3, 1);
        run("print never");
        // The message has 24 characters, and the 25th cell must be blank. The cursor then stands
        // at the start of the next row.
        EXPECT_EQ(textAt(console.screen(), 3, 1, 25), "Bad command or file name ");
        EXPECT_EQ(console.screen().cursor(), (Cursor{4, 1}));
    }
    // The checks in the loop do not stop the test on failure, so the settings are restored after a
    // failed case too.
    dos::useSettings(saved);
}

TEST(CommandInterpreterPath, ComesFromComspecOrTheCurrentFolder) {
    const dos::Settings saved = dos::activeSettings();
    {
        // The inner block removes the folder before the saved settings are put back.
        testing::TempFolder folder;
        folder.write("command.com", "");
        // The file name is lower case while the cases ask for COMMAND.COM and Command.Com, so the
        // lookup must ignore case. The expected path is the host's spelling.
        const std::string here = (folder.path() / "command.com").string();
        const struct {
            std::optional<std::string> comspec;
            std::string path;
        } cases[] = {
            {std::nullopt, here},      {"COMMAND.COM", here},
            {"C:\\Command.Com", here}, {"/opt/dos/command", "/opt/dos/command"},
            {"C:\\MISSING.COM", ""},
        };
        // A host path such as /opt/dos/command comes back unchanged, whereas a DOS name that
        // matches no file gives an empty path.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.comspec.value_or("(unset)"));
            ScopedEnv env("COMSPEC", c.comspec);
            EXPECT_EQ(commandInterpreterPath(), c.path);
        }
    }
    dos::useSettings(saved);
}

}  // namespace
}  // namespace zentis
