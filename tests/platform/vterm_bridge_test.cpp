// The two writers of the DOS screen - the program's prints and a command's output through
// VtermBridge - held to the same rules by one table of scripts, and what the bridge makes of the
// rest of a terminal's output: colours, code page 437, erases, scrolls, REP, replies and keys.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/screen.h"
#include "platform/dos_colours.h"
#include "platform/vterm_bridge.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/scripted_commands.h"

namespace zentis {
namespace {

using testing::cellPair;
using testing::rowTrimmed;
using testing::textAt;

const std::string k80(80, 'x');

// ---------------------------------------------------------------------------------------------
// One script, two writers: each step is said to the model as the program says it, and written as
// a child writes it; both screens must come out alike.

struct Step {
    enum Kind { Text, LineEnd, Goto, Colour } kind;
    std::string text;
    int a = 0;
    int b = 0;
};
Step text(std::string t) {
    return {Step::Text, std::move(t)};
}
Step lineEnd() {
    return {Step::LineEnd, {}};
}
Step go(int row, int col) {
    return {Step::Goto, {}, row, col};
}
Step colour(int fg, int bg) {
    return {Step::Colour, {}, fg, bg};
}

void say(ScreenModel& s, const Step& step) {
    switch (step.kind) {
        case Step::Text:
            s.print(step.text);
            break;
        case Step::LineEnd:
            s.printLine("");
            break;
        case Step::Goto:
            s.position(step.a, step.b);
            break;
        case Step::Colour:
            s.setColour(step.a, step.b);
            break;
    }
}

// The bytes a child writes for the step.
std::string bytesOf(const Step& step) {
    switch (step.kind) {
        case Step::Text:
            return step.text;
        case Step::LineEnd:
            return "\r\n";
        case Step::Goto:
            return "\x1b[" + std::to_string(step.a) + ";" + std::to_string(step.b) + "H";
        case Step::Colour:
            return "\x1b[" + std::to_string((step.a >= 8 ? 90 : 30) + ansiOfDos(step.a & 7)) + ";" +
                   std::to_string(40 + ansiOfDos(step.b)) + "m";
    }
    return {};
}

// A screen with a known text on rows 1, 2, 24 and 25, so scrolling shows where each one went.
ScreenModel marked() {
    ScreenModel s;
    for (const auto& [row, mark] : {std::pair{1, "top"}, std::pair{2, "second"},
                                    std::pair{24, "bottom"}, std::pair{25, "status"}}) {
        s.position(row, 1);
        s.print(mark);
    }
    return s;
}

struct Script {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<int, std::string>> rows;  // row -> text without trailing spaces
    Cursor cursor;
    std::vector<std::pair<Cursor, Pair>> pairs = {};  // cell -> its colours
};

void expectScreen(const ScreenModel& s, const Script& c) {
    for (const auto& [row, text] : c.rows) {
        EXPECT_EQ(rowTrimmed(s, row), text) << "row " << row;
    }
    EXPECT_EQ(s.cursor(), c.cursor);
    for (const auto& [cell, pair] : c.pairs) {
        EXPECT_EQ(cellPair(s, cell.row, cell.col), pair) << "cell " << cell.row << "," << cell.col;
    }
}

TEST(ScreenWriters, ProgramAndCommandOutputFollowTheSameRules) {
    const Script scripts[] = {
        {"wraps past column 80 on rows 1-23",
         {go(3, 75), text("ABCDEFGHIJ")},
         {{3, std::string(74, ' ') + "ABCDEF"}, {4, "GHIJ"}},
         {4, 5}},
        {"80 characters fill the row and leave the cursor on the next one",
         {go(5, 1), text(k80)},
         {{5, k80}, {6, ""}},
         {6, 1}},
        {"80 characters and a line end leave an empty row",
         {go(5, 1), text(k80), lineEnd(), text("y")},
         {{5, k80}, {6, ""}, {7, "y"}},
         {7, 2}},
        {"line end on row 23 goes to row 24 without scrolling",
         {go(23, 1), text("x"), lineEnd()},
         {{1, "top"}, {23, "x"}, {24, "bottom"}},
         {24, 1}},
        {"80 characters and a line end on row 23 scroll once",
         {go(23, 1), text(k80), lineEnd(), text("y")},
         {{1, "second"}, {22, k80}, {23, "bottom"}, {24, "y"}, {25, "status"}},
         {24, 2}},
        {"line end on row 24 scrolls rows 1-24 only",
         {go(24, 7), text("!"), lineEnd()},
         {{1, "second"}, {23, "bottom!"}, {24, ""}, {25, "status"}},
         {24, 1}},
        {"80 characters on row 24 left open do not scroll",
         {go(24, 1), text(k80)},
         {{1, "top"}, {24, k80}, {25, "status"}},
         {24, 80}},
        {"the next character carries out the wrap of row 24",
         {go(24, 1), text(k80), text("Y")},
         {{1, "second"}, {23, k80}, {24, "Y"}, {25, "status"}},
         {24, 2}},
        {"80 characters and a line end on row 24 scroll twice",
         {go(24, 1), text(k80), lineEnd()},
         {{1, ""}, {22, k80}, {23, ""}, {24, ""}, {25, "status"}},
         {24, 1}},
        {"positioning drops a waiting wrap",
         {go(24, 1), text(k80), go(10, 1), text("A")},
         {{1, "top"}, {10, "A"}, {24, k80}},
         {10, 2}},
        {"a change of colour keeps the wrap waiting",
         {go(24, 1), text(k80), colour(2, 0), text("Y")},
         {{1, "second"}, {23, k80}, {24, "Y"}},
         {24, 2},
         {{{24, 1}, {2, 0}}, {{23, 80}, {7, 0}}}},
        {"row 25 drops what reaches past column 80 and never scrolls",
         {go(25, 75), text("ABCDEFGHIJ")},
         {{1, "top"}, {24, "bottom"}, {25, "status" + std::string(68, ' ') + "ABCDEF"}},
         {25, 80}},
        {"line end on row 25 returns to its column 1",
         {go(25, 75), text("ABCDEFGHIJ"), lineEnd(), text("Z")},
         {{1, "top"}, {25, "Ztatus" + std::string(68, ' ') + "ABCDEF"}},
         {25, 2}},
        {"text and the rows that come free take the colours given",
         {colour(14, 1), go(24, 1), text("A"), lineEnd()},
         {{23, "Aottom"}, {24, ""}},
         {24, 1},
         {{{23, 1}, {14, 1}}, {{23, 2}, {7, 0}}, {{24, 1}, {14, 1}}, {{24, 80}, {14, 1}}}},
    };
    for (const Script& c : scripts) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        {
            SCOPED_TRACE("printed by the program");
            ScreenModel s = marked();
            for (const Step& step : c.steps) {
                say(s, step);
                bytes += bytesOf(step);
            }
            expectScreen(s, c);
        }
        // Output may arrive whole or in pieces of any size.
        for (const size_t piece : {bytes.size(), size_t{1}}) {
            SCOPED_TRACE(piece == 1 ? "written by a command, byte by byte"
                                    : "written by a command, in one piece");
            ScreenModel s = marked();
            std::string replies;
            VtermBridge bridge(s, {}, [&](std::string_view r) { replies += r; });
            for (size_t at = 0; at < bytes.size(); at += piece) {
                bridge.feed(std::string_view(bytes).substr(at, piece));
            }
            expectScreen(s, c);
            // libvterm's cursor has been kept in step: it reports the model's.
            bridge.feed("\x1b[6n");
            EXPECT_EQ(replies, "\x1b[" + std::to_string(c.cursor.row) + ";" +
                                   std::to_string(c.cursor.col) + "R");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The rest of a terminal's output, onto the screen model.

class Bridge : public ::testing::Test {
  protected:
    // A screen cleared in `pair`, STATUS on row 25, and a bridge starting at the cursor (1,1).
    void start(Pair pair) {
        screen.setColour(pair.fg, pair.bg);
        screen.clear();
        screen.position(25, 1);
        screen.print("STATUS");
        screen.position(1, 1);
        bridge.emplace(
            screen, [this] { ++bells; }, [this](std::string_view r) { replies += r; });
    }
    void feed(std::string_view bytes) { bridge->feed(bytes); }

    ScreenModel screen;
    std::optional<VtermBridge> bridge;
    int bells = 0;
    std::string replies;
};

TEST_F(Bridge, TextWithoutAColourOfItsOwnTakesTheCellsPair) {
    struct Case {
        const char* output;
        Pair cell;  // what the screen was cleared in
        Pair shown;
    };
    const Case cases[] = {
        {"X", {0, 0}, {0, 0}},  // invisible stays invisible
        {"X", {14, 1}, {14, 1}},
        {"\x1b[31mX", {7, 1}, {4, 1}},  // own fg, cell's bg
        {"\x1b[44mX", {3, 0}, {3, 1}},  // own bg, cell's fg
        {"\x1b[32;45mX", {7, 0}, {2, 5}},
        {"\x1b[1;31mX", {7, 0}, {12, 0}},  // bold makes ANSI 0-7 bright
        {"\x1b[1mX", {6, 0}, {6, 0}},      // bold alone gives no colour
        {"\x1b[91mX", {7, 0}, {12, 0}},
        {"\x1b[104mX", {7, 0}, {7, 1}},  // bright background shown minus 8
        {"\x1b[38;5;11mX", {7, 0}, {14, 0}},
        {"\x1b[38;5;21mX", {7, 0}, {1, 0}},           // 256-colour cube: pure blue
        {"\x1b[38;5;240mX", {7, 0}, {8, 0}},          // 256-colour grey ramp
        {"\x1b[38;2;250;250;90mX", {7, 0}, {14, 0}},  // RGB to the nearest DOS colour
        {"\x1b[48;2;0;160;160mX", {7, 0}, {7, 3}},
        {"\x1b[7mX", {2, 1}, {1, 2}},  // reverse swaps the cell's pair
        {"\x1b[33;41;7mX", {7, 0}, {4, 6}},
        {"\x1b[31m\x1b[39mX", {5, 0}, {5, 0}},  // back to the default: the cell again
        {"\x1b[31m\x1b[0mX", {5, 2}, {5, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.output)));
        start(c.cell);
        feed(c.output);
        EXPECT_EQ(screen.at(1, 1), (Cell{'X', c.shown}));
        EXPECT_EQ(screen.at(1, 2).pair, c.cell);  // the next cell is untouched
    }
}

TEST_F(Bridge, GlyphsBecomeCodePage437) {
    start({7, 0});
    feed("\xc3\xa9\xe2\x94\x80\xe2\x96\x91\xe4\xb8\xadx\xff!");
    // e-acute, a box line, light shade, a double-width CJK character (two '?'), an invalid byte.
    EXPECT_EQ(textAt(screen, 1, 1, 7), "\x82\xc4\xb0??x?");
    EXPECT_EQ(screen.at(1, 8).ch, '!');
    // A combining character adds nothing to the glyph before it, also when it comes apart.
    start({7, 0});
    feed("e\xcc\x81z");
    feed("\r\n");
    for (char byte : std::string("e\xcc\x81z")) {
        feed(std::string(1, byte));
    }
    EXPECT_EQ(textAt(screen, 1, 1, 3), "ez ");
    EXPECT_EQ(textAt(screen, 2, 1, 3), "ez ");
}

TEST_F(Bridge, EraseBlanksRows1To24InTheCellsOwnPair) {
    start({2, 1});
    feed("abc\r\n\x1b[2J");
    EXPECT_EQ(screen.at(1, 1), (Cell{' ', {2, 1}}));
    EXPECT_EQ(textAt(screen, 25, 1, 6), "STATUS");
    feed("\x1b[3;1Hxyz\x1b[3;2H\x1b[46m\x1b[K");
    EXPECT_EQ(screen.at(3, 1), (Cell{'x', {2, 1}}));
    EXPECT_EQ(screen.at(3, 2), (Cell{' ', {2, 3}}));
    EXPECT_EQ(screen.at(3, 80), (Cell{' ', {2, 3}}));
    // Erasing below from row 24 does not reach row 25.
    feed("\x1b[0m\x1b[24;1H\x1b[J");
    EXPECT_EQ(textAt(screen, 25, 1, 6), "STATUS");
    // A child that goes to row 25 itself may erase there.
    feed("\x1b[25;3H\x1b[K");
    EXPECT_EQ(textAt(screen, 25, 1, 6), "ST    ");
}

TEST_F(Bridge, ScrollingNeverMovesRow25) {
    start({7, 0});
    feed("top\x1b[2;1Hsecond\x1b[24;1H\n");
    EXPECT_EQ(textAt(screen, 1, 1, 6), "second");
    EXPECT_EQ(textAt(screen, 25, 1, 6), "STATUS");
    EXPECT_EQ(bridge->cursor(), (Cursor{24, 1}));
    // Even with the scroll region reset to the whole screen, a line feed on row 25 scrolls
    // rows 1 to 24 only.
    feed("\x1b[r\x1b[25;1H\n");
    EXPECT_EQ(textAt(screen, 1, 1, 6), "      ");
    EXPECT_EQ(textAt(screen, 25, 1, 6), "STATUS");
    // Reverse scrolling from the top as well.
    feed("\x1b[1;24r\x1b[1;1Hfirst\x1bM");
    EXPECT_EQ(textAt(screen, 2, 1, 5), "first");
    EXPECT_EQ(textAt(screen, 25, 1, 6), "STATUS");
}

TEST_F(Bridge, RowsThatComeFreeTakeTheCurrentPairOrThePensBackground) {
    start({7, 0});
    screen.setColour(3, 5);
    feed("\x1b[24;1H\n");
    EXPECT_EQ(screen.at(24, 1), (Cell{' ', {3, 5}}));
    feed("\x1b[42m\n");
    EXPECT_EQ(screen.at(24, 1), (Cell{' ', {3, 2}}));
    EXPECT_EQ(screen.at(23, 1), (Cell{' ', {3, 5}}));
}

TEST_F(Bridge, DeletingAndInsertingCharactersShiftsTheLine) {
    start({7, 0});
    feed("abcdef\x1b[1;2H\x1b[2P");
    EXPECT_EQ(textAt(screen, 1, 1, 6), "adef  ");
    feed("\x1b[2@");
    EXPECT_EQ(textAt(screen, 1, 1, 6), "a  def");
    EXPECT_EQ(textAt(screen, 25, 1, 6), "STATUS");
}

TEST_F(Bridge, RepeatRepeatsTheLastGlyphToTheEndOfTheLineAtMost) {
    const struct {
        const char* output;
        const char* row1;  // its first 12 columns
    } cases[] = {
        {"ab\x1b[3bc", "abbbbc      "},
        {"x\x1b[b", "xx          "},
        {"\x1b[31mr\x1b[2;9bz", "rrrz        "},   // the first number counts
        {"\x1b[5b!", "!           "},              // nothing printed yet: nothing repeated
        {"\xe2\x80\x8b\x1b[4b!", "!           "},  // a glyph without width: nothing either
        {"q\x1b[", "q           "},                // a sequence cut short
        {"z\x1b[3\x02"
         "b",
         "zzzz        "},  // a control inside does not end it
        {"y\x1b[3\x18"
         "b",
         "yb          "},                  // CAN cancels it
        {"w\x1b[?3b", "w           "},     // not REP
        {"v\x1b\xff[2b", "vvv         "},  // a high byte leaves the ESC waiting
        {"u\x1b[2:1b", "uuu         "},
        {"t\x1b%[2b", "ttt         "},             // intermediates after ESC: still a CSI
        {"s\x1b]0;x\x1b[2b\x07", "sss         "},  // ESC ends a title string
        {"r\x1b(B[2b", "r[2b        "},            // a finished ESC sequence: text
        {"p\x9b"
         "2b",
         "p?2b        "},  // no 8-bit CSI in UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.output)));
        start({7, 0});
        // Fed in pieces of one byte as well as whole, as output may arrive.
        std::string_view out(c.output);
        for (size_t i = 0; i < out.size(); ++i) {
            feed(out.substr(i, 1));
        }
        EXPECT_EQ(textAt(screen, 1, 1, 12), c.row1);
        start({7, 0});
        feed(c.output);
        EXPECT_EQ(textAt(screen, 1, 1, 12), c.row1);
    }
    start({7, 0});
    // More parameters than the terminal keeps: the sequence is cancelled, the rest is text.
    feed("\x1b[2" + std::string(40, ';') + "5Hok");
    EXPECT_EQ(screen.cursor().row, 1);
    EXPECT_NE(screen.rowText(1).find("ok"), std::string::npos);
    start({7, 0});
    feed("\x1b[1;75H-\x1b[99b");
    EXPECT_EQ(textAt(screen, 1, 75, 6), "------");
    EXPECT_EQ(textAt(screen, 2, 1, 3), "   ");
    start({7, 0});
    feed("\x1b[31mr\x1b[2b");
    EXPECT_EQ(screen.at(1, 3), (Cell{'r', {4, 0}}));
    start({7, 0});
    feed("\x1b[1;77H\xe4\xb8\xad\x1b[9bx");  // a wide glyph: as many as fit
    EXPECT_EQ(textAt(screen, 1, 77, 4), "????");
    EXPECT_EQ(screen.at(2, 1).ch, 'x');
}

TEST_F(Bridge, TheCursorStaysOnTheScreen) {
    start({7, 0});
    feed("\xc2\x97");  // a C1 control that takes libvterm's cursor off the line
    EXPECT_EQ(bridge->cursor(), (Cursor{1, 1}));
    EXPECT_EQ(screen.cursor(), (Cursor{1, 1}));
    feed("\x1b[99;999H");
    EXPECT_EQ(bridge->cursor(), (Cursor{25, 80}));
}

TEST_F(Bridge, AnswersTheChildAndRingsTheBell) {
    screen.position(7, 9);
    bridge.emplace(
        screen, [this] { ++bells; }, [this](std::string_view r) { replies += r; });
    feed("\a\x1b[6n");
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(replies, "\x1b[7;9R");
    EXPECT_EQ(screen.cursor(), (Cursor{7, 9}));
}

// Keys go to the child as a terminal sends them, in the cursor-key mode the child asked for.
TEST_F(Bridge, KeysFollowTheChildsCursorKeyMode) {
    start({7, 0});
    struct Case {
        Key key;
        const char* normal;
        const char* application;
    };
    const Case cases[] = {
        {keys::kUp, "\x1b[A", "\x1bOA"},
        {keys::kLeft, "\x1b[D", "\x1bOD"},
        {keys::kHome, "\x1b[H", "\x1bOH"},
        {keys::kPgDn, "\x1b[6~", "\x1b[6~"},
        {keys::kDel, "\x1b[3~", "\x1b[3~"},
        {keys::function(1), "\x1bOP", "\x1bOP"},
        {keys::function(5), "\x1b[15~", "\x1b[15~"},
        {"a", "a", "a"},
        {keys::kBackspace, "\x7f", "\x7f"},
        {keys::kEnter, "\r", "\r"},
        {"\x82", "\x82", "\x82"},
    };
    for (const Case& c : cases) {
        replies.clear();
        feed("\x1b[?1l");
        bridge->sendKey(c.key);
        EXPECT_EQ(replies, c.normal);
        replies.clear();
        feed("\x1b[?1h");
        bridge->sendKey(c.key);
        EXPECT_EQ(replies, c.application);
    }
}

}  // namespace
}  // namespace zentis
