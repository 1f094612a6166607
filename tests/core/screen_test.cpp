// The screen model beyond the rules it shares with a command's output: clears, numbers, control
// bytes, colours, scrolling a region, its change count, and code page 437.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/cp437.h"
#include "core/screen.h"
#include "tests/env/env_guard.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/temp_dir.h"

namespace zentis {
namespace {

using testing::cellPair;
using testing::rowTrimmed;

// A screen with a known text on rows 1, 2, 24 and 25, so scrolling shows where each one went.
ScreenModel marked() {
    // The texts keep the default colours, and the cursor is left behind "status" on row 25, so a
    // test that goes on printing has to position first.
    ScreenModel s;
    s.position(1, 1);
    s.print("top");
    s.position(2, 1);
    s.print("second");
    s.position(24, 1);
    s.print("bottom");
    s.position(25, 1);
    s.print("status");
    return s;
}

// The wrap, scroll and row-25 rules are held, together with a command's output, to one table of
// scripts in tests/platform/vterm_bridge_test.cpp.
TEST(ScreenModel, ClearAndNumbers) {
    struct Case {
        const char* name;
        std::function<void(ScreenModel&)> ops;
        std::vector<std::pair<int, std::string>> rows;  // row -> text without trailing spaces
        Cursor cursor;
    };
    // Expected rows include ones the operation must leave alone, such as "status" on row 25 after
    // a clear.
    const Case cases[] = {
        {"clear blanks rows 1-24 and keeps row 25",
         [](ScreenModel& s) { s.clear(); },
         {{1, ""}, {24, ""}, {25, "status"}},
         {1, 1}},
        {"a number is sign or space, digits, space",
         [](ScreenModel& s) {
             // Each number ends in a space and a non-negative one also begins with one: " 5 ", "-5
             // " and " 0 " take three columns each and "-1234567 " takes nine. Those 18 columns
             // put the cursor at column 19.
             s.position(12, 1);
             s.printNumber(5);
             s.printNumber(-5);
             s.printNumber(0);
             s.printNumber(-1234567);
         },
         {{12, " 5 -5  0 -1234567"}},
         {12, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel s = marked();
        c.ops(s);
        for (const auto& [row, text] : c.rows) {
            EXPECT_EQ(rowTrimmed(s, row), text) << "row " << row;
        }
        EXPECT_EQ(s.cursor(), c.cursor);
    }
}

TEST(ScreenModel, ControlBytesAreStoredNotObeyed) {
    ScreenModel s;
    s.position(3, 1);
    // Carriage return, line feed, Backspace, bell and tab each fill one cell, so the seven bytes
    // end with the cursor in column 8 of the same row.
    s.print("a\r\n\b\x07\tz");
    EXPECT_EQ(s.rowText(3).substr(0, 7), "a\r\n\b\x07\tz");
    EXPECT_EQ(s.cursor(), (Cursor{3, 8}));
    // rowText() gives back the stored bytes, while rowTrimmed() gives the code page 437 glyphs
    // they show as, here a note for the carriage return and a ring for the tab.
    EXPECT_EQ(rowTrimmed(s, 3), "a\u266A\u25D9\u25D8\u2022\u25CBz");
}

TEST(ScreenModel, BackgroundsAboveSevenShowMinusEight) {
    struct Case {
        int fg, bg;
        Pair stored;
    };
    // Only the background is folded: 9 becomes 1, 15 becomes 7 and 8 becomes 0, while 7 stays and
    // the foregrounds 15 and 8 are kept. The reduced pair is already what current() reports,
    // before any cell is looked at.
    for (const Case& c :
         {Case{15, 9, {15, 1}}, Case{4, 7, {4, 7}}, Case{8, 15, {8, 7}}, Case{0, 8, {0, 0}}}) {
        ScreenModel s;
        s.setColour(c.fg, c.bg);
        s.print("A");
        EXPECT_EQ(s.current(), c.stored) << c.fg << " on " << c.bg;
        EXPECT_EQ(cellPair(s, 1, 1), c.stored) << c.fg << " on " << c.bg;
    }
}

TEST(ScreenModel, FreedCellsTakeTheCurrentPair) {
    ScreenModel s;
    s.setColour(0, 7);
    s.position(25, 1);
    s.print("status");

    s.setColour(14, 1);
    s.clear();
    EXPECT_EQ(cellPair(s, 1, 1), (Pair{14, 1}));
    EXPECT_EQ(cellPair(s, 24, 80), (Pair{14, 1}));
    EXPECT_EQ(cellPair(s, 25, 1), (Pair{0, 7})) << "row 25 keeps its colours across a clear";
    // Column 80 of row 25 was never printed on, so it still has the default pair and not the 0 on
    // 7 of the status text.
    EXPECT_EQ(cellPair(s, 25, 80), (Pair{7, 0})) << "row 25 keeps its colours across a clear";

    s.setColour(2, 4);
    s.position(24, 1);
    // Ending a line on row 24 scrolls rows 1 to 24 up by one. The "x" arrives on row 23 in 2 on 4,
    // the rest of that row keeps the 14 on 1 of the clear, and the new row 24 is filled with the
    // pair now in force.
    s.printLine("x");
    EXPECT_EQ(cellPair(s, 23, 1), (Pair{2, 4}));
    EXPECT_EQ(cellPair(s, 23, 2), (Pair{14, 1}));
    for (int col : {1, 40, 80}) {
        EXPECT_EQ(cellPair(s, 24, col), (Pair{2, 4})) << "scrolled-in row, column " << col;
    }
    EXPECT_EQ(cellPair(s, 25, 1), (Pair{0, 7}));
}

TEST(ScreenModel, ScrollMovesOnlyTheRegion) {
    ScreenModel s;
    // Each row carries its own number, so after a scroll the text of a row tells where it came
    // from.
    for (int row = 1; row <= kRows; ++row) {
        s.position(row, 1);
        s.print(std::to_string(row));
    }
    const Pair fill{1, 3};
    // A negative count moves rows down: row 5 goes to row 7 and row 8 to row 10, the old rows 9
    // and 10 drop out, and rows 5 and 6 are filled. Rows 4 and 11, just outside, must not move.
    s.scroll(5, 10, -2, fill);  // down by two
    EXPECT_EQ(rowTrimmed(s, 4), "4");
    EXPECT_EQ(rowTrimmed(s, 5), "");
    EXPECT_EQ(rowTrimmed(s, 6), "");
    EXPECT_EQ(cellPair(s, 6, 80), fill);
    EXPECT_EQ(rowTrimmed(s, 7), "5");
    EXPECT_EQ(rowTrimmed(s, 10), "8");
    EXPECT_EQ(rowTrimmed(s, 11), "11");

    // Row 25 has no protection here as it has in a clear: named as part of the region, its text
    // moves up to row 24 and it is left blank.
    s.scroll(20, 25, 1, fill);  // up by one, with row 25 inside the region
    EXPECT_EQ(rowTrimmed(s, 19), "19");
    EXPECT_EQ(rowTrimmed(s, 20), "21");
    EXPECT_EQ(rowTrimmed(s, 24), "25");
    EXPECT_EQ(rowTrimmed(s, 25), "");

    // Ten rows out of a region of three must blank the region and stop there, leaving row 4 as it
    // was.
    s.scroll(1, 3, 10, fill);  // more rows than the region holds
    EXPECT_EQ(rowTrimmed(s, 3), "");
    EXPECT_EQ(rowTrimmed(s, 4), "4");
}

TEST(ScreenModel, VersionMovesWithEveryChange) {
    ScreenModel s;
    std::uint64_t seen = s.version();
    // Moving the cursor counts as a change even though no cell differs, and so does access to a
    // cell through the non-const at(). Code that redraws on a new version relies on both.
    const std::function<void(ScreenModel&)> changes[] = {
        [](ScreenModel& m) { m.print("a"); },
        [](ScreenModel& m) { m.printLine(""); },
        [](ScreenModel& m) { m.clear(); },
        [](ScreenModel& m) { m.position(5, 5); },
        [](ScreenModel& m) { m.setCursor({6, 6}); },
        [](ScreenModel& m) { m.scroll(1, 24, 1, Pair{}); },
        [](ScreenModel& m) { m.at(3, 3).ch = 'q'; },
    };
    for (const auto& change : changes) {
        change(s);
        EXPECT_GT(s.version(), seen);
        seen = s.version();
    }
    // The const reference selects the reading form of at(); called on s itself, the writable form
    // would be used, which counts as a change.
    const ScreenModel& view = s;
    (void)view.at(1, 1);
    (void)view.rowText(1);
    EXPECT_EQ(s.version(), seen) << "reading is no change";
}

TEST(Cp437, GlyphsOfBoxesAndControlBytes) {
    struct Case {
        std::uint8_t byte;
        char32_t cp;
    };
    const Case cases[] = {
        {201, U'╔'}, {205, U'═'}, {187, U'╗'},      {186, U'║'}, {200, U'╚'}, {188, U'╝'},
        {196, U'─'}, {179, U'│'}, {219, U'█'},      {176, U'░'}, {1, U'☺'},   {3, U'♥'},
        {16, U'►'},  {24, U'↑'},  {31, U'▼'},       {127, U'⌂'}, {128, U'Ç'}, {225, U'ß'},
        {227, U'π'}, {248, U'°'}, {255, U'\u00A0'}, {'A', U'A'}, {' ', U' '}, {0, U' '},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp437ToUnicode(c.byte), c.cp) << "byte " << int{c.byte};
        // Byte 0 shows as a space, and a space converts back to byte 32, so the way back is not
        // checked for 0. Byte 255 is a no-break space, a different character, and does return to
        // 255.
        if (c.byte != 0) {
            EXPECT_EQ(unicodeToCp437(c.cp), c.byte) << "byte " << int{c.byte};
        }
    }
}

TEST(Cp437, EveryByteRoundTripsAndOthersBecomeQuestionMarks) {
    // Starting at 1 leaves out byte 0, which shares its glyph with the space. That the other 255
    // bytes come back unchanged also proves that no two of them share a character.
    for (int b = 1; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(byte)), byte) << "byte " << b;
    }
    for (char32_t cp : {U'€', U'ő', U'\u4E2D', U'\U0001F600'}) {
        // The substitute is an ordinary question mark, so the result alone does not tell a lost
        // character from a real "?".
        EXPECT_EQ(unicodeToCp437(cp), '?') << static_cast<unsigned>(cp);
    }
}

// The fixture comparison itself: a matching screen passes, and a difference in text or colour
// names exactly the rows that differ.
TEST(ScreenFixture, ReportsTheRowsThatDiffer) {
    const testing::TempDir dir("zentis-fixture-test");
    ScreenModel s = marked();
    s.setColour(14, 1);
    s.position(3, 1);
    s.print("\xC9\xCD\xBB");
    // The stream is a temporary that closes at the end of this statement, so the fixture is
    // completely written before it is compared.
    std::ofstream(dir / "screen.txt") << testing::renderScreen(s);

    testing::EnvGuard env;
    // Fixture names are now looked up in the temporary folder, which makes the screen rendered
    // above the expected one.
    env.set("ZENTIS_FIXTURES", dir.path().string());
    env.unset("ZENTIS_UPDATE_FIXTURES");
    EXPECT_TRUE(testing::screenMatches(s, "screen.txt"));

    ScreenModel text = s;
    // Column 3 of "bottom" holds the first t, so the X turns it into "boXtom" and row 24 is the
    // single row that differs.
    text.position(24, 3);
    text.print("X");
    ScreenModel colour = s;
    // Foreground 14 is written as the digit e and 12 as c, so the three box cells change from eee
    // to ece; the 7 after them is the default colour of the untouched fourth column.
    colour.at(3, 2).pair = Pair{12, 1};
    const ::testing::AssertionResult textResult = testing::screenMatches(text, "screen.txt");
    const ::testing::AssertionResult colourResult = testing::screenMatches(colour, "screen.txt");

    ASSERT_FALSE(textResult);
    EXPECT_NE(std::string(textResult.message()).find("1 row(s) differ"), std::string::npos);
    EXPECT_NE(std::string(textResult.message()).find("row 24:\n  text expected |bottom "),
              std::string::npos)
        << textResult.message();
    EXPECT_NE(std::string(textResult.message()).find("actual   |boXtom "), std::string::npos);
    ASSERT_FALSE(colourResult);
    const std::string message = colourResult.message();
    EXPECT_NE(message.find("row 3:\n  fg   expected |eee7"), std::string::npos) << message;
    EXPECT_NE(message.find("actual   |ece7"), std::string::npos) << message;
    // The background of the cell stays 1, so the report must not mention backgrounds for a row
    // that differs in the foreground alone.
    EXPECT_EQ(message.find("bg   expected"), std::string::npos) << message;
}

TEST(ScreenFixture, RendersThreeBlocksOf25Rows) {
    ScreenModel s;
    s.setColour(10, 12);
    s.print("\xB0");
    const std::string text = testing::renderScreen(s);
    // The glyph for byte 0xB0 takes three bytes in UTF-8, which makes four with the blank cell
    // after it.
    EXPECT_EQ(text.substr(0, 4), "\u2591 ");
    // Each block but the first follows a line ending in "--": the first such line leads to the
    // foregrounds and the last one to the backgrounds. A row is 80 hex digits and a line feed, 81
    // characters.
    const std::string fg = text.substr(text.find("--\n") + 3, 81);
    EXPECT_EQ(fg, "a" + std::string(79, '7') + "\n");
    const std::string bg = text.substr(text.rfind("--\n") + 3, 81);
    // Background 12 was reduced to 4 by the screen, so the digit is 4 and not c.
    EXPECT_EQ(bg, "4" + std::string(79, '0') + "\n");
    // Three blocks of 25 rows make 75 lines, and the two separators bring the count to 77.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 77);
}

}  // namespace
}  // namespace zentis
