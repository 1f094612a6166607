// The terminal backend on a real terminal: terminal_demo runs in a tmux pane and the pane is read
// back. Covers what a user sees - box characters, colours on 16- and 8-colour terminals, row 25 -
// the keys as DOS keys, the screen and a sane terminal left after the end or a fatal signal, and
// the note shown on a terminal smaller than 80 x 25.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'. The result
// can be quoted once more, as Pane does.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs a shell command, returning its standard output and exit status.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    // If popen fails, status is left untouched, so callers preset it to a value that cannot pass
    // for the result they expect.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        const int raw = pclose(p);
        if (status != nullptr) {
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
    }
    return out;
}

// Whether `stty -a` output has the setting on (as a word, not with a leading '-').
bool sttyHas(const std::string& stty, const std::string& flag) {
    std::istringstream in(stty);
    std::string word;
    while (in >> word) {
        if (word == flag) {
            return true;
        }
    }
    return false;
}

fs::path demoPath() {
    const char* bin = std::getenv("ZENTIS_BIN");
    return fs::path(bin ? bin : ".") / "terminal_demo";
}

bool haveTmux() {
    int status = -1;
    run("tmux -V >/dev/null 2>&1", &status);
    return status == 0;
}

// Blank lines are kept, so entry n - 1 is row n of the pane.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// The colours in effect where `text` first appears in a capture with escapes (capture-pane -e):
// ANSI colour numbers 0-15, -1 for the terminal's default.
struct Shown {
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool found = false;
};

Shown coloursAt(const std::string& capture, const std::string& text) {
    Shown state;
    // The text is searched for among the escapes, so it must have been drawn in one piece: a
    // colour change in the middle of it would hide it.
    const size_t target = capture.find(text);
    if (target == std::string::npos) {
        return state;
    }
    // Replays each colour sequence before the text, so state ends up as what the terminal had in
    // effect there. "1;33;44", for example, gives bold, foreground 3 and background 4.
    for (size_t i = 0; i < target;) {
        if (capture.compare(i, 2, "\x1b[") != 0) {
            ++i;
            continue;
        }
        const size_t end = capture.find('m', i);
        std::stringstream params(capture.substr(i + 2, end - i - 2));
        std::string p;
        while (std::getline(params, p, ';')) {
            const int v = p.empty() ? 0 : std::stoi(p);
            if (v == 0) {
                state = Shown{};
            } else if (v == 1) {
                state.bold = true;
            } else if (v >= 30 && v <= 37) {
                state.fg = v - 30;
            } else if (v >= 90 && v <= 97) {
                // Bright colours follow the eight plain ones: 93 gives 93 - 90 + 8 = 11, bright
                // yellow.
                state.fg = v - 90 + 8;
            } else if (v >= 40 && v <= 47) {
                state.bg = v - 40;
            } else if (v == 39) {
                state.fg = -1;
            } else if (v == 49) {
                state.bg = -1;
            }
        }
        i = end + 1;
    }
    // Set last, because a reset on the way replaces the whole state and would clear it.
    state.found = true;
    return state;
}

// One tmux server of its own, with one pane running `command` through sh in a scratch folder.
class Pane {
  public:
    Pane(int width, int height, const std::string& command) {
        static int counter = 0;
        // The process id and counter give each pane a server of its own, so kill-server in one
        // test cannot end another's pane, even when several test programs run at once.
        const std::string id = std::to_string(getpid()) + "-" + std::to_string(++counter);
        // The user's tmux settings are kept out with -f /dev/null, and UTF-8 is forced so that box
        // characters come back intact whatever the locale.
        tmux_ = "LC_ALL=C.UTF-8 tmux -u -f /dev/null -L zentis-terminal-" + id;
        // Two levels of quoting: the inner one protects the folder name, the outer one makes the
        // whole script a single argument for the shell in the pane. The sleep keeps the pane open
        // after the program ends, so that its last screen can still be read.
        run(tmux_ + " new-session -d -x " + std::to_string(width) + " -y " +
            std::to_string(height) + " " +
            quoted("cd " + quoted(dir_.path().string()) + " && " + command + "; sleep 60"));
    }
    // Runs before dir_ is destroyed, so the pane's processes are told to end before their working
    // folder goes.
    ~Pane() { run(tmux_ + " kill-server >/dev/null 2>&1"); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    const fs::path& dir() const { return dir_.path(); }
    // Errors are dropped and give an empty capture, so waitFor simply tries again.
    std::string capture(bool escapes = false) const {
        return run(tmux_ + " capture-pane -p" + (escapes ? " -e" : "") + " 2>/dev/null");
    }
    std::string row(int n) const {
        const auto all = lines(capture());
        return n <= static_cast<int>(all.size()) ? all[n - 1] : std::string();
    }
    // The string goes to the shell unquoted, so "-l x" becomes an option and its argument, and a
    // backslash meant for tmux has to be doubled for the shell.
    void keys(const std::string& tmuxKeys) const { run(tmux_ + " send-keys " + tmuxKeys); }
    void resize(int width, int height) const {
        run(tmux_ + " resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
    }
    // The pane cursor as 1-based row and column.
    std::pair<int, int> cursor() const {
        const std::string xy = run(tmux_ + " display -p '#{cursor_y} #{cursor_x}'");
        std::istringstream in(xy);
        // If tmux prints nothing these stay -1 and the result is row 0, column 0, which no real
        // cursor has. Output of "10 0" gives row 11, column 1.
        int y = -1, x = -1;
        in >> y >> x;
        return {y + 1, x + 1};
    }

    // Waits up to five seconds for the condition, asking tmux again every 20 ms.
    static ::testing::AssertionResult waitUntil(const std::function<bool()>& condition) {
        return zentis::testing::waitUntil(condition, std::chrono::seconds(5),
                                          std::chrono::milliseconds(20));
    }
    bool waitFor(const std::string& text) const {
        return waitUntil([&] { return capture().find(text) != std::string::npos; });
    }
    bool waitForFile(const std::string& name) const {
        return waitUntil([&] { return !readWholeFile(dir_ / name).empty(); });
    }

  private:
    zentis::testing::TempDir dir_{"zentis-terminal-"};
    std::string tmux_;
};

// Nine double lines between the corners match the nine characters of " Grey box", so the three
// rows are equally wide.
const std::string kBoxTop = "\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557";
const std::string kBoxMiddle = "\u2551 Grey box\u2551";
const std::string kBoxBottom = "\u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255D";

// The demo, then the terminal settings and exit status it left, written into the pane's folder.
std::string demoThenReport(const std::string& term, const std::string& args = "") {
    // The exit status must be saved straight after the demo, before stty replaces $?. The args go
    // in unquoted and must bring their own leading space.
    return "env TERM=" + term + " " + quoted(demoPath().string()) + args +
           "; echo $? > status; stty -a > stty";
}

class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        // A missing tmux skips the test, but a missing demo fails it, since the demo belongs to
        // the build.
        if (!haveTmux()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        ASSERT_TRUE(fs::exists(demoPath())) << demoPath();
    }
    // Starts the demo in a pane and waits for its screen.
    std::unique_ptr<Pane> startDemo(const std::string& term, const std::string& args = "") {
        auto pane = std::make_unique<Pane>(80, 25, demoThenReport(term, args));
        // A failure here is recorded but does not stop the test: the pane is returned and later
        // checks run on whatever it shows.
        EXPECT_TRUE(pane->waitFor("Status line")) << pane->capture();
        return pane;
    }
};

TEST_F(Terminal, ShowsBoxesColoursAndRow25) {
    struct Case {
        const char* term;
        Shown yellow;  // DOS 14 on 1
    };
    // DOS and ANSI number colours differently: DOS 14 is bright 6, which is ANSI 3 + 8 = 11, and
    // DOS blue 1 is ANSI 4. With 8 colours there is no 11, so bold has to mark the brightness.
    const Case cases[] = {
        {"tmux-256color", {11, 4, false, true}},  // bright yellow from the 16 colours
        {"screen", {3, 4, true, true}},           // 8 colours: brown in bold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        auto pane = startDemo(c.term);
        EXPECT_EQ(pane->row(2), kBoxTop);
        EXPECT_EQ(pane->row(3), kBoxMiddle);
        EXPECT_EQ(pane->row(4), kBoxBottom);
        EXPECT_EQ(pane->row(6), "         Yellow on blue");
        EXPECT_EQ(pane->row(25), "Status line");
        EXPECT_EQ(pane->cursor(), std::make_pair(11, 1));

        const std::string colours = pane->capture(true);
        const Shown grey = coloursAt(colours, "Grey box");
        // Grey on black must be set explicitly; the terminal's default colours would read as -1
        // and could look different on the user's screen.
        EXPECT_EQ(grey.fg, 7);
        EXPECT_EQ(grey.bg, 0);
        EXPECT_FALSE(grey.bold);
        const Shown yellow = coloursAt(colours, "Yellow on blue");
        EXPECT_EQ(yellow.fg, c.yellow.fg);
        EXPECT_EQ(yellow.bg, c.yellow.bg);
        EXPECT_EQ(yellow.bold, c.yellow.bold);
        const Shown status = coloursAt(colours, "Status line");
        EXPECT_EQ(status.fg, 0);
        EXPECT_EQ(status.bg, 7);
    }
}

TEST_F(Terminal, KeysArriveAsDosKeys) {
    auto pane = startDemo("tmux-256color");
    struct Case {
        const char* tmuxKeys;
        const char* shown;
    };
    const Case cases[] = {
        {"Up", "Key: 00 48"},    {"Down", "Key: 00 50"},   {"Left", "Key: 00 4b"},
        {"Right", "Key: 00 4d"}, {"Home", "Key: 00 47"},   {"End", "Key: 00 4f"},
        {"PPage", "Key: 00 49"}, {"NPage", "Key: 00 51"},  {"IC", "Key: 00 52"},
        {"DC", "Key: 00 53"},    {"F1", "Key: 00 3b"},     {"F10", "Key: 00 44"},
        {"Enter", "Key: 0d"},    {"BSpace", "Key: 08"},    {"Escape", "Key: 1b"},
        {"C-c", "Key: 03"},      {"C-z", "Key: 1a"},       {"C-\\\\", "Key: 1c"},
        {"-l x", "Key: 78"},     {"-l \u00e9", "Key: 82"}, {"C-j", "Key: 0d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmuxKeys);
        pane->keys(c.tmuxKeys);
        EXPECT_TRUE(Pane::waitUntil([&] { return pane->row(8).rfind(c.shown, 0) == 0; }))
            << pane->row(8);
    }
    EXPECT_TRUE(readWholeFile(pane->dir() / "status").empty()) << "no key ended the program";
}

// The same keys in the forms a terminal sends in normal cursor-key mode (and the editing keys'
// other forms): each is still one DOS key, never Esc followed by letters.
TEST_F(Terminal, KeysArriveAlikeInEitherCursorMode) {
    auto pane = startDemo("tmux-256color");
    struct Case {
        const char* hex;
        const char* shown;
    };
    const Case cases[] = {
        {"1b 5b 41", "Key: 00 48"},    {"1b 5b 42", "Key: 00 50"},    {"1b 5b 44", "Key: 00 4b"},
        {"1b 5b 43", "Key: 00 4d"},    {"1b 5b 48", "Key: 00 47"},    {"1b 5b 46", "Key: 00 4f"},
        {"1b 5b 31 7e", "Key: 00 47"}, {"1b 5b 34 7e", "Key: 00 4f"}, {"1b 5b 35 7e", "Key: 00 49"},
        {"1b 5b 36 7e", "Key: 00 51"}, {"1b 5b 32 7e", "Key: 00 52"}, {"1b 5b 33 7e", "Key: 00 53"},
        {"1b 4f 41", "Key: 00 48"},    {"1b 4f 50", "Key: 00 3b"},    {"1b", "Key: 1b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        pane->keys("x");
        ASSERT_TRUE(Pane::waitUntil([&] { return pane->row(8).rfind("Key: 78", 0) == 0; }));
        pane->keys(std::string("-H ") + c.hex);
        EXPECT_TRUE(Pane::waitUntil([&] { return pane->row(8).rfind(c.shown, 0) == 0; }))
            << pane->row(8);
    }
    EXPECT_TRUE(readWholeFile(pane->dir() / "status").empty()) << "no key ended the program";
}

TEST_F(Terminal, EndLeavesTheLastScreenAndASaneTerminal) {
    auto pane = startDemo("tmux-256color");
    pane->keys("Up");
    ASSERT_TRUE(pane->waitFor("Key: 00 48"));
    pane->keys("q");
    ASSERT_TRUE(pane->waitForFile("stty"));
    EXPECT_EQ(readWholeFile(pane->dir() / "status"), "0\n");
    const std::string stty = readWholeFile(pane->dir() / "stty");
    for (const char* flag : {"icanon", "echo", "isig", "icrnl", "opost"}) {
        EXPECT_TRUE(sttyHas(stty, flag)) << flag << "\n" << stty;
    }

    EXPECT_EQ(pane->row(2), kBoxTop);
    EXPECT_EQ(pane->row(3), kBoxMiddle);
    EXPECT_EQ(pane->row(8), "Key: 00 48");
    EXPECT_EQ(pane->row(25), "Status line");
    EXPECT_EQ(pane->cursor(), std::make_pair(11, 1));
    const Shown yellow = coloursAt(pane->capture(true), "Yellow on blue");
    EXPECT_EQ(yellow.fg, 11);
    EXPECT_EQ(yellow.bg, 4);
}

TEST_F(Terminal, FatalSignalRestoresTheTerminalAndRunsTheHook) {
    auto pane = startDemo("tmux-256color", " --pid-file pid --hook-file hook");
    ASSERT_TRUE(pane->waitForFile("pid"));
    const int pid = std::stoi(readWholeFile(pane->dir() / "pid"));
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(pane->waitForFile("stty"));
    EXPECT_EQ(readWholeFile(pane->dir() / "status"), "143\n") << "died of SIGTERM";
    EXPECT_EQ(readWholeFile(pane->dir() / "hook"), "hook\n");
    const std::string stty = readWholeFile(pane->dir() / "stty");
    for (const char* flag : {"icanon", "echo", "isig", "icrnl"}) {
        EXPECT_TRUE(sttyHas(stty, flag)) << flag << "\n" << stty;
    }
}

TEST_F(Terminal, SmallTerminalAsksForRoomAndRedrawsWhenEnlarged) {
    Pane pane(79, 24, quoted(demoPath().string()));
    ASSERT_TRUE(pane.waitFor("Please enlarge the terminal to 80 x 25 (it is 79 x 24 now)"))
        << pane.capture();
    // Nothing of the normal screen may appear, not even the part that would fit.
    EXPECT_EQ(pane.capture().find("Grey box"), std::string::npos);

    pane.resize(80, 25);
    ASSERT_TRUE(pane.waitFor("Status line")) << pane.capture();
    EXPECT_EQ(pane.row(2), kBoxTop);
    EXPECT_EQ(pane.row(6), "         Yellow on blue");
    EXPECT_EQ(pane.capture().find("enlarge"), std::string::npos);

    // Wide enough but with too few rows: both dimensions have to reach 80 x 25. The next size
    // exceeds both and must bring the full screen back.
    pane.resize(100, 20);
    ASSERT_TRUE(pane.waitFor("(it is 100 x 20 now)")) << pane.capture();
    pane.resize(100, 30);
    ASSERT_TRUE(pane.waitFor("Status line")) << pane.capture();
    EXPECT_EQ(pane.row(3), kBoxMiddle);
    pane.keys("Up");
    EXPECT_TRUE(pane.waitFor("Key: 00 48")) << "keys still arrive after the resizes";
}

// Behind the enlarge note no screen is visible, so no key may act on one: keys typed there are
// read and dropped, not kept for later, and the screen comes back as it was.
TEST_F(Terminal, KeysBehindTheEnlargeNoteAreDropped) {
    auto pane = startDemo("tmux-256color");
    const std::string before = pane->capture();
    pane->resize(80, 24);
    ASSERT_TRUE(pane->waitFor("Please enlarge the terminal to 80 x 25 (it is 80 x 24 now)"))
        << pane->capture();
    pane->keys("x Up q");
    // The keys are read while the note stands (a key read ahead by no one would wait here).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pane->resize(80, 25);
    ASSERT_TRUE(pane->waitFor("Status line")) << pane->capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pane->capture(), before) << "no key acted on the screen";
    EXPECT_TRUE(readWholeFile(pane->dir() / "status").empty())
        << "the q behind the note ended nothing";
    pane->keys("Down");
    EXPECT_TRUE(Pane::waitUntil([&] { return pane->row(8).rfind("Key: 00 50", 0) == 0; }))
        << pane->row(8);
}

fs::path ptyChildPath() {
    return demoPath().parent_path() / "pty_child";
}

// The demo running `line` through the command runner on 'r', pty_child standing in for
// COMMAND.COM.
std::string demoWithCommand(const std::string& line) {
    // The variables are set through env for the demo alone; the test's own environment and the
    // pane's shell keep theirs.
    return "env TERM=xterm-256color COMSPEC=" + quoted(ptyChildPath().string()) + " " +
           quoted(demoPath().string()) + " --command " + quoted(line);
}

TEST_F(Terminal, ResizeDuringASilentCommandIsShownAtOnce) {
    Pane pane(80, 25, demoWithCommand("sleep"));
    ASSERT_TRUE(pane.waitFor("Status line")) << pane.capture();
    pane.keys("r");
    ASSERT_TRUE(pane.waitFor("started")) << pane.capture();
    // The command prints nothing more after "started" and no key is sent, so the note can come
    // only from the resize itself.
    pane.resize(79, 24);
    EXPECT_TRUE(pane.waitFor("(it is 79 x 24 now)")) << pane.capture();
    pane.resize(80, 25);
    EXPECT_TRUE(pane.waitFor("Status line")) << pane.capture();
    EXPECT_EQ(pane.row(2), kBoxTop);
    // The command's output must come back with the rest of the screen, although the note had taken
    // its place.
    EXPECT_EQ(pane.row(12).substr(0, 7), "started");
    pane.keys("C-c");
    EXPECT_TRUE(pane.waitFor("Command ended")) << pane.capture();
}

TEST_F(Terminal, KeysTheTerminalReadAheadReachTheCommandAtOnce) {
    // Esc and x in one write: curses reads the x while looking for an escape sequence and keeps
    // it; the command must get both without waiting for another key press.
    Pane pane(80, 25, demoWithCommand("readkey"));
    ASSERT_TRUE(pane.waitFor("Status line")) << pane.capture();
    pane.keys("r");
    ASSERT_TRUE(pane.waitFor("ready")) << pane.capture();
    // A single send-keys passes both keys together, and the expected "1b78" is Esc followed by x.
    pane.keys("Escape x");
    EXPECT_TRUE(pane.waitFor("got 1b78")) << pane.capture();
    EXPECT_TRUE(pane.waitFor("Command ended")) << pane.capture();
}

// The same for a command running in the pty: a key typed behind the note never reaches it, not
// even later.
TEST_F(Terminal, KeysBehindTheEnlargeNoteNeverReachTheCommand) {
    Pane pane(80, 25, demoWithCommand("readkey"));
    ASSERT_TRUE(pane.waitFor("Status line")) << pane.capture();
    pane.keys("r");
    ASSERT_TRUE(pane.waitFor("ready")) << pane.capture();
    pane.resize(80, 24);
    ASSERT_TRUE(pane.waitFor("(it is 80 x 24 now)")) << pane.capture();
    pane.keys("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pane.resize(80, 25);
    ASSERT_TRUE(pane.waitFor("Status line")) << pane.capture();
    EXPECT_EQ(pane.capture().find("got"), std::string::npos) << pane.capture();
    pane.keys("y");
    EXPECT_TRUE(pane.waitFor("got 79")) << pane.capture();
    EXPECT_TRUE(pane.waitFor("Command ended")) << pane.capture();
}

// A terminal whose description cannot place the cursor, or that has none, is refused before
// any screen: a message naming TERM and what is needed, exit status 1, the terminal as it was.
TEST_F(Terminal, ATerminalThatCannotDrawTheScreensIsRefused) {
    struct Case {
        const char* env;
        const char* first;  // the line that says what is wrong
    };
    const Case cases[] = {
        {"env TERM=dumb", "zentis: the terminal type TERM=dumb cannot place the cursor.\n"},
        {"env TERM=zentis-no-such-terminal",
         "zentis: the terminal type TERM=zentis-no-such-terminal has no description on this "
         "system.\n"},
        {"env -u TERM", "zentis: TERM is not set: the type of this terminal is not known.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        Pane pane(80, 25,
                  std::string(c.env) + " " + quoted(demoPath().string()) +
                      " 2>err; echo $? > status; stty -a > stty");
        ASSERT_TRUE(pane.waitForFile("stty")) << pane.capture();
        EXPECT_EQ(readWholeFile(pane.dir() / "status"), "1\n");
        const std::string err = readWholeFile(pane.dir() / "err");
        EXPECT_EQ(err, std::string(c.first) +
                           "The program needs a terminal of at least 80 x 25 with cursor "
                           "addressing, such as\nxterm or linux: start it in one, with TERM "
                           "naming its type (TERM=xterm, say).\n");
        EXPECT_EQ(pane.capture().find("Status line"), std::string::npos) << "no screen drawn";
        const std::string stty = readWholeFile(pane.dir() / "stty");
        for (const char* flag : {"icanon", "echo", "isig", "icrnl", "opost"}) {
            EXPECT_TRUE(sttyHas(stty, flag)) << flag << "\n" << stty;
        }
    }
}

TEST(TerminalOpen, RefusesWhenNotOnATerminal) {
    ASSERT_TRUE(fs::exists(demoPath())) << demoPath();
    // Starts at 0, so a run that could not be started does not look like the expected refusal with
    // 1. This test needs no pane and therefore runs without tmux.
    int status = 0;
    // Standard error is merged into the captured output, so the comparison also shows that no
    // escape sequences or other text were written.
    const std::string out = run(quoted(demoPath().string()) + " </dev/null 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "zentis: standard input and output must be a terminal\n");
}

TEST_F(Terminal, RefusesWhenOnlyTheOutputIsATerminal) {
    Pane pane(80, 25, quoted(demoPath().string()) + " </dev/null; echo status=$?");
    // The status is printed after the demo's message, so the message is already on the screen when
    // the wait ends.
    EXPECT_TRUE(pane.waitFor("status=1")) << pane.capture();
    EXPECT_NE(pane.capture().find("zentis: standard input and output must be a terminal"),
              std::string::npos);
}

}  // namespace
