// The information page: its text and colours after the scroll its last line causes, the contact
// line from the settings, and the way back to the disk menu.
#include <gtest/gtest.h>

#include "tests/disks/disk_machine.h"

namespace zentis {
namespace {

using testing::DiskMachine;
using testing::rowText;
using testing::rowTrimmed;

TEST(DiskInfo, PageAfterItsScroll) {
    DiskMachine machine;
    // False means the program has not ended: with no key queued, the run stops while the page is
    // still showing.
    EXPECT_FALSE(machine.run(Step{showDiskInfo}, {}));
    const ScreenModel& screen = machine.screen();
    EXPECT_TRUE(testing::screenMatches(screen, "disks/screens/disk_info.txt"));
    struct Row {
        int row;
        std::string text;
        Pair pair;
    };
    // Row numbers are those after the scroll. Blank rows are listed too, because their colours
    // count as well as their text.
    const Row rows[] = {
        {1, "", {15, 1}},
        {2,
         "A total of four formatted disks are required, including one for the boot disk.",
         {15, 1}},
        {5, "                          ORX/VELTRA AV BOOT", {14, 1}},
        {21, std::string("       ") + dos::kDefaultContactLine, {15, 1}},
        {23, "                            Press any key", {12, 1}},
        {24, "", {12, 1}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(rowTrimmed(screen, r.row), r.text) << "row " << r.row;
        // Column 80 is the last one, so the blue background must reach the right edge even where
        // the text is short.
        EXPECT_EQ(screen.at(r.row, 80).pair.bg, 1) << "row " << r.row;
        // Text rows are sampled at column 30 and blank rows at column 1. Comparing the whole pair
        // checks foreground and background together.
        EXPECT_EQ(screen.at(r.row, r.text.empty() ? 1 : 30).pair, r.pair) << "row " << r.row;
    }
    EXPECT_EQ(screen.cursor(), (Cursor{24, 1}));
    // Each row is searched in full, so a heading left behind by a missing scroll is found wherever
    // it stands.
    for (int row = 1; row <= 24; ++row) {
        EXPECT_EQ(rowText(screen, row).find("EMERGENCY BOOT DISK SET CREATION"), std::string::npos);
    }
}

TEST(DiskInfo, ContactLineFromTheSettingsKeepsThePageInPlace) {
    // The second contact is the longest allowed. If it wrapped, its tail would land on row 22 and
    // the prompt would move off row 23, which the checks below would show.
    for (const std::string& contact :
         {std::string("Write to disks@example.net"), std::string(dos::kContactLineMax, 'w')}) {
        DiskMachine machine;
        // The contact line is set before the run because the page is drawn during it.
        machine.settings().contactLine = contact;
        machine.run(Step{showDiskInfo}, {});
        EXPECT_EQ(rowTrimmed(machine.screen(), 21), "       " + contact);
        EXPECT_EQ(rowTrimmed(machine.screen(), 22), "");
        EXPECT_EQ(rowTrimmed(machine.screen(), 23), "                            Press any key");
    }
}

TEST(DiskInfo, AnyKeyShowsTheDiskMenuAfresh) {
    for (Key key : {Key("x"), keys::kEsc, keys::kEnter, keys::kUp, keys::function(2)}) {
        DiskMachine machine;
        // One key is queued and the page uses it up, so the run stops at the menu with nothing
        // left to act on there.
        EXPECT_FALSE(machine.run(Step{showDiskInfo}, {key}));
        EXPECT_TRUE(testing::screenMatches(machine.screen(), "disks/screens/disk_menu.txt"));
    }
}

}  // namespace
}  // namespace zentis
