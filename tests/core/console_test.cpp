// The waiting operations of the console on the headless backend: line input with echo and
// Backspace, the short pause, and the key reads that must neither flush nor block.
#include <gtest/gtest.h>

#include "core/console.h"
#include "tests/support/headless_backend.h"
#include "tests/support/screen_fixture.h"

namespace zentis {
namespace {

using testing::cellPair;
using testing::rowTrimmed;

// The backend is declared first because the console is built on it; the tests then script keys and
// ticks on the backend and watch their effect through the console.
struct Fixture {
    HeadlessBackend backend;
    Console console{backend};
};

TEST(ConsoleReadLine, EchoesAndEdits) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::string result;
        std::string shown;  // row 10 without trailing spaces
        // The prompt "Name: " fills columns 1 to 6, so typing starts at column 7 and "abc" leaves
        // the cursor at column 10.
        int cursorCol;
    };
    // In the prompt case three Backspaces meet a single typed character; the two extra ones must
    // change neither the result nor the prompt, so "b" lands in column 7 again.
    const Case cases[] = {
        {"plain", {"a", "b", "c", keys::kEnter}, "abc", "Name: abc", 10},
        {"backspace takes back the last character",
         {"a", "b", "X", keys::kBackspace, "c", keys::kEnter},
         "abc",
         "Name: abc",
         10},
        {"DEL works as Backspace", {"a", "b", "\x7f", keys::kEnter}, "a", "Name: a", 8},
        {"never back over the prompt",
         {"a", keys::kBackspace, keys::kBackspace, keys::kBackspace, "b", keys::kEnter},
         "b",
         "Name: b",
         8},
        {"extended and control keys are ignored",
         {"a", keys::kUp, keys::kDel, keys::function(1), "\x01", "\t", "b", keys::kEnter},
         "ab",
         "Name: ab",
         9},
        {"empty line", {keys::kEnter}, "", "Name:", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.console.positionCursor(10, 1);
        f.console.print("Name: ");
        for (const Key& k : c.keys) {
            f.backend.pushKey(k);
        }
        // This is one key whose text is "left over", queued behind Enter; it must still be waiting
        // afterwards, which proves that readLine() takes nothing past the end of its line.
        f.backend.pushKey("left over");
        EXPECT_EQ(f.console.readLine(), c.result);
        EXPECT_EQ(rowTrimmed(f.console.screen(), 10), c.shown);
        EXPECT_EQ(f.console.screen().cursor(), (Cursor{10, c.cursorCol}));
        EXPECT_EQ(f.backend.pendingKeys(), 1u) << "reads stop at Enter";
    }
}

// "a" stays in column 5, while "b" in column 6 is rubbed out by a space in the current pair 14 on
// 1. Column 7 was never written and keeps the default 7 on 0, so the erasure reaches no further
// than the one cell.
TEST(ConsoleReadLine, EchoAndErasureUseTheCurrentPair) {
    Fixture f;
    f.console.setColour(14, 1);
    f.console.positionCursor(5, 5);
    f.backend.pushKeys({"a", "b", keys::kBackspace, keys::kEnter});
    EXPECT_EQ(f.console.readLine(), "a");
    const ScreenModel& s = f.console.screen();
    EXPECT_EQ(s.at(5, 5).ch, 'a');
    EXPECT_EQ(cellPair(s, 5, 5), (Pair{14, 1}));
    EXPECT_EQ(s.at(5, 6).ch, ' ');
    EXPECT_EQ(cellPair(s, 5, 6), (Pair{14, 1}));
    EXPECT_EQ(cellPair(s, 5, 7), (Pair{7, 0}));
}

// At the end of row 24 the cursor rests on the last character typed (the wrap waits), so a
// Backspace there must erase that character, not the one before it, and must not scroll.
TEST(ConsoleReadLine, BackspaceAtTheEndOfRow24) {
    Fixture f;
    f.console.positionCursor(1, 1);
    f.console.print("top");
    f.console.positionCursor(24, 78);
    // The letters fill columns 78, 79 and 80. Backspace clears the "c" in column 80 and "d" takes
    // its place, giving "abd".
    f.backend.pushKeys({"a", "b", "c", keys::kBackspace, "d", keys::kEnter});
    EXPECT_EQ(f.console.readLine(), "abd");
    EXPECT_EQ(rowTrimmed(f.console.screen(), 24), std::string(77, ' ') + "abd");
    // A scroll would have moved "top" off row 1.
    EXPECT_EQ(rowTrimmed(f.console.screen(), 1), "top");
}

TEST(ConsoleReadLine, BackspaceAcrossAWrappedRow) {
    Fixture f;
    f.console.positionCursor(3, 79);
    // "a" and "b" take columns 79 and 80 of row 3 and "c" wraps to column 1 of row 4. The first
    // Backspace empties row 4, the second has to climb back to column 80 of row 3, where "x" then
    // replaces "b".
    f.backend.pushKeys({"a", "b", "c", keys::kBackspace, keys::kBackspace, "x", keys::kEnter});
    EXPECT_EQ(f.console.readLine(), "ax");
    EXPECT_EQ(rowTrimmed(f.console.screen(), 3), std::string(78, ' ') + "ax");
    EXPECT_EQ(rowTrimmed(f.console.screen(), 4), "");
}

TEST(ConsoleKeys, ShortPauseWaitsSixTicksAndReadsNoKeys) {
    Fixture f;
    f.backend.setTicks(100);
    f.backend.pushKey("a");
    // From tick 100 the pause ends at tick 106, and the key queued beforehand stays for the next
    // reader.
    shortPause(f.console);
    EXPECT_EQ(f.backend.tickWaits(), 6);
    EXPECT_EQ(f.console.ticks(), 106);
    EXPECT_EQ(f.backend.pendingKeys(), 1u);
}

TEST(ConsoleKeys, WaitForKeyTakesOneKeyAndKeepsTheRest) {
    Fixture f;
    f.backend.pushKeys({"a", keys::kUp, "b"});
    // The wait swallows "a" alone. The Up key and "b" come out afterwards in the order they were
    // typed, one through nextKey() and one through pollKey().
    waitForKey(f.console);
    EXPECT_EQ(f.backend.pendingKeys(), 2u);
    EXPECT_EQ(f.console.nextKey(), keys::kUp);
    EXPECT_EQ(f.console.pollKey(), "b");
}

TEST(ConsoleKeys, PollKeyWithNothingWaitingReturnsEmpty) {
    Fixture f;
    EXPECT_NO_THROW({ EXPECT_EQ(f.console.pollKey(), ""); });
    // nextKey() has no empty result to give, so on the headless backend an exhausted key queue
    // ends in an exception where the test would otherwise wait forever.
    EXPECT_THROW(f.console.nextKey(), ScriptExhausted);
}

// Polling a key, waiting for a tick and ending the program each present the screen once, hence
// three presents. Without them, text printed just before a wait would stay unseen.
TEST(ConsoleKeys, EveryWaitShowsTheScreenFirst) {
    Fixture f;
    f.backend.pushKey("a");
    f.console.pollKey();
    f.console.waitTickChange(f.console.ticks());
    // endProgram() leaves by throwing ProgramEnd, so the screen has to be presented before the
    // throw.
    EXPECT_THROW(f.console.endProgram(), ProgramEnd);
    EXPECT_EQ(f.backend.presents(), 3);
}

TEST(HeadlessBackend, TypeQueuesOneKeyPerCharacter) {
    HeadlessBackend b;
    // The C++ literal "C:\\" holds three characters, so three keys are queued. While a key is
    // waiting, the argument of readKey() makes no difference to the result; once the queue is dry
    // the result is an empty key.
    b.type("C:\\");
    ASSERT_EQ(b.pendingKeys(), 3u);
    EXPECT_EQ(b.readKey(0), "C");
    EXPECT_EQ(b.readKey(-1), ":");
    EXPECT_EQ(b.readKey(100), "\\");
    EXPECT_EQ(b.readKey(100), "");
    EXPECT_EQ(b.date(), "12-23-2026");
    b.setDate("01-02-2027");
    EXPECT_EQ(b.date(), "01-02-2027");
    b.bell();
    b.bell();
    EXPECT_EQ(b.bells(), 2);
    EXPECT_EQ(b.inputFd(), -1);
}

}  // namespace
}  // namespace zentis
