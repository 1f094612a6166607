// The scan options screen: its layout, the toggle keys in both letter cases, the refusals of D
// and E, the path entry and its check, and the save prompt with PROFILE$.
#include <gtest/gtest.h>

#include "tests/scan/scan_screens.h"

namespace zentis {
namespace {

using testing::ScanScreens;
using testing::textAt;

// Drives the options screen with scripted keys and checks what it leaves in three places: the
// screen model, the RunState and PROFILE$. Each ScanScreens starts from the default options in a
// temporary folder of its own; a test adjusts the state, queues keys and runs from showScanOptions
// until the script is used up. The toggle tests compare every label with the state, and the
// refusal tests compare drawing versions between two fresh runs. The save prompt tests go on
// through R and an answer to the main menu, where the changed options must still be in the state
// whatever happened to the file.
TEST(OptionsScreen, WholeScreens) {
    {
        ScanScreens s;
        s.run(Step{showScanOptions});
        EXPECT_TRUE(testing::screenMatches(s.screen(), "scan/screens/options_default.txt"));
    }
    {
        // Options on in bright white, off in grey; a path wider than the screen goes on on row 15.
        ScanScreens s;
        for (ScanOption o : {ScanOption::Sub, ScanOption::Unzip, ScanOption::Del,
                             ScanOption::Append, ScanOption::RptCor}) {
            // Only Sub gets false: the one option that is on by default goes off and the four
            // others go on, so the screen shows both colours away from their default places.
            s.state().setOption(o, o != ScanOption::Sub);
        }
        // 3 + 90 = 93 characters: 80 fill row 14 and 13 go on to row 15.
        s.state().scanPath = "d:\\" + std::string(90, 'x');
        s.run(Step{showScanOptions});
        EXPECT_TRUE(testing::screenMatches(s.screen(), "scan/screens/options_mixed.txt"));
    }
}

// Where each option's label starts.
struct Label {
    ScanOption option;
    // The cell given to screen().at(); the toggle test looks at the colour of this one cell only.
    int row, col;
};
// Has to hold every option: one left out here could change by mistake without the toggle test
// noticing.
const Label kLabels[] = {
    {ScanOption::AllOle, 3, 2},   {ScanOption::Sub, 5, 2},      {ScanOption::All, 7, 2},
    {ScanOption::Unzip, 9, 2},    {ScanOption::Analyze, 11, 2}, {ScanOption::Clean, 3, 47},
    {ScanOption::Del, 5, 47},     {ScanOption::Move, 7, 47},    {ScanOption::Append, 9, 47},
    {ScanOption::RptAll, 11, 48}, {ScanOption::RptCor, 13, 48},
};

TEST(OptionsScreen, EachKeyTogglesItsOwnOptionInBothCases) {
    struct Case {
        Key key;
        ScanOption option;
    };
    // The letters follow the screen's wording and not the option names: D switches Clean, E
    // switches Del. The digits have no second case, so they stand once.
    const Case cases[] = {
        {"I", ScanOption::AllOle},  {"i", ScanOption::AllOle}, {"S", ScanOption::Sub},
        {"s", ScanOption::Sub},     {"A", ScanOption::All},    {"a", ScanOption::All},
        {"C", ScanOption::Unzip},   {"c", ScanOption::Unzip},  {"H", ScanOption::Analyze},
        {"h", ScanOption::Analyze}, {"D", ScanOption::Clean},  {"d", ScanOption::Clean},
        {"E", ScanOption::Del},     {"e", ScanOption::Del},    {"M", ScanOption::Move},
        {"m", ScanOption::Move},    {"L", ScanOption::Append}, {"l", ScanOption::Append},
        {"1", ScanOption::RptAll},  {"2", ScanOption::RptCor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ScanScreens once;
        // A copy, because the run changes the state in place; a reference would compare the result
        // with itself.
        const RunState before = once.state();
        once.run(Step{showScanOptions}, {c.key});
        // Exactly this one option changed, and the screen shows it.
        for (const Label& label : kLabels) {
            const bool on = once.state().option(label.option);
            // On two bools != is an exclusive or: the old value is expected to flip only for the
            // key's own option. With S, Sub goes from true to false, while All stays false.
            EXPECT_EQ(on, before.option(label.option) != (label.option == c.option));
            EXPECT_EQ(once.screen().at(label.row, label.col).pair,
                      (Pair{on ? std::uint8_t{15} : std::uint8_t{7}, 0}));
        }
        // Twice: back where it was, screen and all.
        ScanScreens twice;
        // Clean and Del are both off by default, so neither D nor E is refused here and the second
        // press undoes the first.
        twice.run(Step{showScanOptions}, {c.key, c.key});
        EXPECT_EQ(twice.state().options, before.options);
        EXPECT_TRUE(testing::screenMatches(twice.screen(), "scan/screens/options_default.txt"));
    }
}

// What refuses a key is the other option being on, not the direction of the switch: with Clean and
// Del both on, D and E change nothing, so neither can be switched off. With the other one off, the
// key switches its own option off as usual.
TEST(OptionsScreen, DisinfectAndEraseRefuseEachOther) {
    struct Case {
        bool clean, del;
        Key key;
        bool cleanAfter, delAfter;
    };
    const Case cases[] = {
        {false, true, "D", false, true},  {false, true, "d", false, true},
        {true, false, "E", true, false},  {true, false, "e", true, false},
        {true, true, "D", true, true},    {true, true, "e", true, true},
        {true, false, "D", false, false}, {false, true, "E", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.clean << c.del << " " << c.key);
        ScanScreens s;
        s.state().setOption(ScanOption::Clean, c.clean);
        s.state().setOption(ScanOption::Del, c.del);
        s.run(Step{showScanOptions});
        // The version after drawing the screen once without a key, as the measure for the run with
        // one.
        const std::uint64_t drawn = s.version();
        ScanScreens pressed;
        // The second run starts on a fresh console with the same options, so a difference in
        // version can only come from the key.
        pressed.state() = s.state();
        pressed.run(Step{showScanOptions}, {c.key});
        EXPECT_EQ(pressed.state().option(ScanOption::Clean), c.cleanAfter);
        EXPECT_EQ(pressed.state().option(ScanOption::Del), c.delAfter);
        // Refused or not, the screen is drawn again.
        EXPECT_NE(pressed.version(), drawn);
        // The cells of the Clean and Del labels in kLabels; a refused key must leave their colours
        // as they were.
        EXPECT_EQ(pressed.screen().at(3, 47).pair.fg, c.cleanAfter ? 15 : 7);
        EXPECT_EQ(pressed.screen().at(5, 47).pair.fg, c.delAfter ? 15 : 7);
    }
}

TEST(OptionsScreen, UnlistedKeysChangeAndDrawNothing) {
    ScanScreens plain;
    plain.run(Step{showScanOptions});
    ScanScreens busy;
    busy.run(Step{showScanOptions},
             {keys::kEsc, keys::kEnter, keys::kUp, keys::kDown, keys::kLeft, keys::kRight,
              keys::function(1), "x", "Q", "3", "0", " ", "\x03", keys::extended(19) /* Alt-R */});
    // Both runs start on fresh consoles and draw the screen once, so equal versions mean that no
    // key caused any drawing.
    EXPECT_EQ(busy.version(), plain.version());
    EXPECT_EQ(busy.state().options, plain.state().options);
    // Shows that the keys were really read: a screen that stopped reading early would pass the two
    // checks above as well.
    EXPECT_EQ(busy.harness.backend.pendingKeys(), 0u);
}

TEST(OptionsScreen, PathCheck) {
    // One ASCII letter in either case and a colon are enough; whatever follows, or nothing at all,
    // is taken unchecked.
    for (const char* text :
         {"C:", "c:\\", "Z:\\X", "a:anything at all", "C:\\MY FILES\\>x|y%z\"q", "z:", "A:\\"}) {
        EXPECT_TRUE(scanPathAccepted(text)) << text;
    }
    // The signs @, [, ` and { stand right beside the letter ranges in ASCII, and ^ and _ between
    // them, so a range that is off by one shows up. A leading space is not skipped, and a letter
    // outside ASCII does not count as a drive.
    for (const char* text : {"", ":", "C", " C:", "1:", "CC",
                             "C\\:", "[:", "`:", "@:", "{:", "^:", "_:", "\xc3\x89:"}) {
        EXPECT_FALSE(scanPathAccepted(text)) << text;
    }
}

TEST(OptionsScreen, PathEntryRepeatsUntilAPathIsAccepted) {
    // Three refused texts: the entry is offered again each time, without a message. Rows 14 to 22
    // are blank (the Return item too) and the typing is echoed in bright white on red.
    ScanScreens entry;
    // Keys are read in the order they are queued, so P has to come before the text it opens the
    // entry for.
    entry.harness.backend.pushKey("P");
    entry.type("1:\r:\r \r");
    // No Enter follows, so the script runs out in the middle of the fourth entry and the screen is
    // caught with the entry still open.
    entry.type("C");
    entry.run(Step{showScanOptions});
    EXPECT_TRUE(testing::screenMatches(entry.screen(), "scan/screens/options_path_entry.txt"));
    // Still the default: neither the refused texts nor the unfinished one reaches the state.
    EXPECT_EQ(entry.state().scanPath, "C:\\");

    // A refused text, then an accepted one: kept exactly as typed, lower-case drive included.
    ScanScreens typed;
    typed.harness.backend.pushKey("p");
    typed.type("C\r");
    typed.type("e:\\My Files >NUL\r");
    typed.run(Step{showScanOptions});
    EXPECT_EQ(typed.state().scanPath, "e:\\My Files >NUL");
    EXPECT_EQ(testing::rowTrimmed(typed.screen(), 14), "e:\\My Files >NUL");
    // Once accepted, the path is shown on black again, no longer on the red of the entry.
    EXPECT_EQ(testing::cellPair(typed.screen(), 14, 1), (Pair{15, 0}));
    EXPECT_EQ(textAt(typed.screen(), 21, 28, 19), "Return to main menu");
}

TEST(SavePrompt, NoLeavesProfileAloneAndKeepsTheChanges) {
    ScanScreens s;
    // Known contents, so that any write to the file would show.
    s.folder.write("PROFILE$", "saved before\r\n");
    // The script ends at the prompt, before an answer, to catch its screen.
    s.run(Step{showScanOptions}, {"r"});
    EXPECT_TRUE(testing::screenMatches(s.screen(), "scan/screens/save_prompt.txt"));

    ScanScreens n;
    n.folder.write("PROFILE$", "saved before\r\n");
    // Switches All on and asks to return; the prompt passes over x, Esc and Enter until n answers
    // it.
    n.run(Step{showScanOptions}, {"a", "R", "x", keys::kEsc, keys::kEnter, "n"});
    EXPECT_TRUE(n.atMainMenu());
    EXPECT_EQ(n.folder.read("PROFILE$"), "saved before\r\n");
    EXPECT_TRUE(n.state().option(ScanOption::All));
}

TEST(SavePrompt, YesWritesTheTwelveLines) {
    struct Case {
        std::vector<ScanOption> on;
        std::string path;
        Key yes;
        std::vector<std::string> lines;
    };
    const std::string off = "OFF";
    const Case cases[] = {
        {{ScanOption::Move},
         "C:\\",
         "Y",
         {off, off, off, off, off, off, off, off, off, off, "ON", "C:\\"}},
        {{ScanOption::Sub, ScanOption::Clean, ScanOption::AllOle},
         "d:\\my files",
         "y",
         {"ON", off, off, off, "ON", off, off, off, off, "ON", off, "d:\\my files"}},
        {{}, "", "y", {off, off, off, off, off, off, off, off, off, off, off, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScanScreens s;
        s.folder.write("PROFILE$", "an older profile\r\n");
        // Without this, Sub would stay on from the defaults and add an ON to the first line.
        s.state().options.fill(false);
        for (ScanOption o : c.on) {
            s.state().setOption(o, true);
        }
        s.state().scanPath = c.path;
        s.run(Step{showScanOptions}, {"R", "q", c.yes});
        EXPECT_TRUE(s.atMainMenu());
        EXPECT_EQ(s.folder.read("PROFILE$"), testing::dosLines(c.lines));
        // ...and start-up reads back what was saved.
        RunState loaded;
        // loadProfile is given no folder: it reads from the current one, so s has to be alive
        // still.
        loadProfile(loaded);
        EXPECT_EQ(loaded.options, s.state().options);
        EXPECT_EQ(loaded.scanPath, c.path);
    }
}

TEST(SavePrompt, FailedSaveKeepsTheOldProfileWholeAndGoesToTheMenu) {
    ScanScreens s;
    s.folder.write("PROFILE$", "the old profile\r\n");
    // The DOS read-only attribute: the file cannot be replaced.
    std::filesystem::permissions(s.folder.path() / "PROFILE$", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    s.run(Step{showScanOptions}, {"m", "r", "y"});
    EXPECT_TRUE(s.atMainMenu());
    EXPECT_EQ(s.folder.read("PROFILE$"), "the old profile\r\n");
    // The failed save costs only the file; the change holds for the rest of this run.
    EXPECT_TRUE(s.state().option(ScanOption::Move));
}

}  // namespace
}  // namespace zentis
