// The main menu: which items the run state offers, which keys it takes, and the exit.
#include <gtest/gtest.h>

#include "core/frame.h"
#include "core/main_menu.h"
#include "core/startup.h"
#include "dos/text_file.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"

namespace zentis {
namespace {

using testing::Harness;
using testing::TempFolder;
using testing::textAt;

// Each Menu is a complete program with a folder, a run state and a screen of its own, so cases
// cannot influence one another. The tests set the state first, then call show(), then read the
// screen or the recorded commands.
struct Menu {
    TempFolder folder;
    Harness harness;
    RunState& state() { return harness.app.state; }
    const ScreenModel& screen() { return harness.console.screen(); }
    // Shows the menu with these keys queued; true when the program ended.
    bool show(std::initializer_list<Key> keys) {
        // The whole script has to be queued before the run starts, since nothing can be typed
        // during it. When the keys run out without an exit, run() returns false and the screen
        // stays as last drawn for the test to examine.
        harness.backend.pushKeys(keys);
        return harness.run(Step{showMainMenu});
    }
};

TEST(MainMenu, WholeScreens) {
    struct Case {
        const char* fixture;
        bool wgetMissing;
        double version;
        std::string date, number;
    };
    const Case cases[] = {
        {"core/screens/menu_full.txt", false, 41, "03-14-2026", "4711"},
        {"core/screens/menu_no_disk_set.txt", false, 39, "", "4711"},
        {"core/screens/menu_no_wget.txt", true, 41, "03-14-2026", "4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Menu menu;
        menu.state().wgetMissing = c.wgetMissing;
        menu.state().windowsVersion = c.version;
        menu.state().lastDatDate = c.date;
        menu.state().lastDatNumber = c.number;
        // With no keys the menu is drawn once and the run comes back without the program having
        // ended.
        EXPECT_FALSE(menu.show({}));
        EXPECT_TRUE(testing::screenMatches(menu.screen(), c.fixture));
    }
}

TEST(MainMenu, OffersTheDiskSetOnWindows9xAndMeOnly) {
    struct Case {
        bool wgetMissing;
        double version;
        bool update, diskSet;
    };
    // The versions sit on both sides of each limit: 39 and 50 lack the disk set, 40 and 49 have
    // it. Version 0 counts as outside the range, and a missing wget removes both items even at 41
    // or 49.
    const Case cases[] = {
        {false, 0, true, false},  {false, 39, true, false}, {false, 40, true, true},
        {false, 41, true, true},  {false, 49, true, true},  {false, 50, true, false},
        {true, 41, false, false}, {true, 49, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "wgetMissing " << c.wgetMissing << " version " << c.version);
        Menu menu;
        menu.state().wgetMissing = c.wgetMissing;
        menu.state().windowsVersion = c.version;
        menu.show({});
        EXPECT_EQ(textAt(menu.screen(), 15, 28, 25) == "Create Emergency disk set", c.diskSet);
        EXPECT_EQ(textAt(menu.screen(), 7, 28, 15) == "Update DAT file", c.update);
        // The change count after a single drawing serves as the yardstick: a fresh screen with the
        // same state reaches the same count, and anything drawn beyond that raises it.
        const std::uint64_t drawn = menu.screen().version();

        // A key for an item that is shown leads to its action, which comes back to a menu drawn
        // afresh; a key for an item that is not shown changes nothing.
        for (Key key : {"U", "u", "C", "c"}) {
            Menu again;
            again.state() = menu.state();
            // Both actions are pointed back at the main menu, so an accepted key causes a second
            // drawing. Without this the keys would start the real update or disk screens.
            again.harness.app.menu.update = {showMainMenu};
            again.harness.app.menu.diskMenu = {showMainMenu};
            again.show({key});
            const bool offered = (key == "U" || key == "u") ? c.update : c.diskSet;
            // Each letter is judged by its own item: U and u by the update, C and c by the disk
            // set. At version 39 with wget present, for example, "u" must raise the count and "c"
            // must leave it alone.
            EXPECT_EQ(again.screen().version() != drawn, offered) << "key " << key;
        }
    }
}

TEST(MainMenu, LastDatUpdateLine) {
    struct Case {
        std::string date, number;
        std::string text;
        // The label "Last DAT update: " is 17 characters long and starts in column 21, so the
        // value begins in column 38. A ten-character date ends in column 47, and after two spaces
        // "DAT 4711" covers columns 50 to 57.
        std::vector<std::pair<int, Pair>> colours;  // column -> colour pair
    };
    // The date alone decides between a value and "None": a number without a date is not shown. For
    // the 200-character date 40 characters remain, filling columns 38 to 77, and the number finds
    // no room.
    const Case cases[] = {
        {"", "", "Last DAT update: None", {{21, {12, 0}}, {38, {11, 0}}}},
        {"", "4711", "Last DAT update: None", {{38, {11, 0}}}},
        {"03-14-2026",
         "4711",
         "Last DAT update: 03-14-2026  DAT 4711",
         {{21, {12, 0}}, {37, {12, 0}}, {38, {15, 0}}, {50, {15, 0}}, {57, {15, 0}}}},
        // Two long lines in OLDZIP$ stay inside the frame: the frame's edge at column 78 stands.
        {std::string(200, 'D'),
         std::string(200, 'N'),
         "Last DAT update: " + std::string(40, 'D'),
         {{77, {15, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Menu menu;
        menu.state().lastDatDate = c.date;
        menu.state().lastDatNumber = c.number;
        menu.show({});
        // Padding the expected text to 57 characters checks columns 21 to 77 in full, so stray
        // characters after a short value are caught as well.
        EXPECT_EQ(textAt(menu.screen(), 20, 21, 57), c.text + std::string(57 - c.text.size(), ' '));
        for (auto [col, pair] : c.colours) {
            EXPECT_EQ(menu.screen().at(20, col).pair, pair) << "column " << col;
        }
        EXPECT_EQ(textAt(menu.screen(), 20, 78, 1), "\xBA");  // the frame's ║
        // Blank cells at the start of the next row show that the overlong values did not wrap
        // around.
        EXPECT_EQ(textAt(menu.screen(), 21, 3, 5), "     ");
    }
}

TEST(MainMenu, IgnoredKeysRedrawNothing) {
    Menu menu;
    menu.state().windowsVersion = 0;
    menu.show({});
    const std::uint64_t drawn = menu.screen().version();

    // A second program with the same state receives the keys, so its change count can be compared
    // with that of a menu that was drawn once and left alone.
    Menu busy;
    busy.state().windowsVersion = 0;
    // C and c belong among the ignored keys here because version 0 offers no disk set.
    EXPECT_FALSE(busy.show({keys::kUp, keys::kDown, keys::kEnter, keys::kEsc, keys::function(1),
                            "x", "Q", "1", "C", "c", "\x03"}));
    EXPECT_EQ(busy.screen().version(), drawn);
    // An empty queue proves that the keys were read and dropped; an unchanged count alone could
    // also mean that the menu had stopped reading.
    EXPECT_EQ(busy.harness.backend.pendingKeys(), 0u);
}

// Stand-ins for the subsystems' screens: each notes that it was reached and ends the run.
std::string reached;
// The empty step stops the dispatcher, so the name noted last is that of the screen the key led
// to.
Step reach(App&, const char* name) {
    reached = name;
    return Step{nullptr};
}
// Each field gets a step with a name of its own, so two actions wired the wrong way round show up
// in "reached". Designated initialisers must keep the order in which MenuSteps declares its
// fields.
MenuSteps markedSteps() {
    return {.scan = {[](App& a) { return reach(a, "scan"); }},
            .options = {[](App& a) { return reach(a, "options"); }},
            .extensionList = {[](App& a) { return reach(a, "extension list"); }},
            .update = {[](App& a) { return reach(a, "update"); }},
            .diskMenu = {[](App& a) { return reach(a, "disk menu"); }}};
}

TEST(MainMenu, EachKeyLeadsToItsOwnAction) {
    struct Case {
        Key key;
        const char* action;
    };
    const Case cases[] = {
        {"S", "scan"},           {"s", "scan"},           {"O", "options"}, {"o", "options"},
        {"V", "extension list"}, {"v", "extension list"}, {"U", "update"},  {"u", "update"},
        {"C", "disk menu"},      {"c", "disk menu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Menu menu;
        // Version 41 puts the disk set on offer; without it C and c would be ignored and their
        // cases would fail.
        menu.state().windowsVersion = 41;
        menu.harness.app.menu = markedSteps();
        // The name is global and outlives each Menu, so it is cleared first; otherwise an ignored
        // key could pass on the result of the case before.
        reached.clear();
        menu.show({c.key});
        EXPECT_EQ(reached, c.action);
    }
    // ...and the exit ends the program through both letters.
    for (Key key : {"E", "e"}) {
        Menu menu;
        menu.harness.app.menu = markedSteps();
        reached.clear();
        EXPECT_TRUE(menu.show({key})) << key;
        EXPECT_EQ(reached, "");
    }
}

TEST(MainMenu, TypedAheadKeysAreTakenInOrder) {
    Menu menu;
    // "x" and Up are dropped, E ends the program, and the S behind it is never read, which leaves
    // one key pending.
    EXPECT_TRUE(menu.show({"x", keys::kUp, "E", "S"}));
    EXPECT_EQ(menu.harness.backend.pendingKeys(), 1u);
}

TEST(Exit, ErasesOnlyTheProgramsOwnTemporaryFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> present;
        // The expected commands name the files in capitals and DIR.TXT before VER.TXT, whatever
        // the case of the name on disk; a file that is absent gets no ERASE.
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"neither", {}, {}},
        {"both", {"DIR.TXT", "VER.TXT"}, {"ERASE DIR.TXT", "ERASE VER.TXT"}},
        {"only VER.TXT, small letters", {"ver.txt"}, {"ERASE VER.TXT"}},
        {"other text files", {"README.TXT", "WHATSNEW.TXT"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Menu menu;
        for (const auto& name : c.present) {
            menu.folder.write(name, "text\r\n");
        }
        EXPECT_TRUE(menu.show({"E"}));
        // The harness records the command lines, so the test checks what was asked for and not
        // whether the files are gone.
        EXPECT_EQ(menu.harness.commands.lines(), c.commands);
        EXPECT_TRUE(testing::screenMatches(menu.screen(), "core/screens/exit.txt"));
        EXPECT_EQ(menu.screen().cursor(), (Cursor{11, 1}));
    }
}

}  // namespace
}  // namespace zentis
