// The extension list view: what stays of the scanner's output, the prompt, and the way back.
#include <gtest/gtest.h>

#include "tests/scan/scan_screens.h"

namespace zentis {
namespace {

using testing::ScanScreens;

constexpr const char* kListLine = "SCANPM /NOMEM /EXTLIST";

// A scanner that fills every row: "row 1" ... "row 24" in grey, and "row 25" on the last row.
void fillScreen(Console& console) {
    console.setColour(7, 0);
    for (int row = 1; row <= 24; ++row) {
        console.positionCursor(row, 1);
        console.print("row " + std::to_string(row) + " .COM .EXE .ZIP");
    }
    console.positionCursor(25, 1);
    console.print("row 25 as the scanner left it");
}

TEST(ExtensionList, KeepsRowsFourToSeventeenAndRowTwentyFive) {
    ScanScreens s;
    s.harness.commands.on(kListLine, [&] { fillScreen(s.harness.console); });
    s.run(Step{showExtensionList});
    EXPECT_EQ(s.harness.commands.lines(), std::vector<std::string>{kListLine});
    EXPECT_TRUE(testing::screenMatches(s.screen(), "scan/screens/extension_list.txt"));
    // The prompt's trailing spaces are printed too.
    for (int col = 42; col <= 64; ++col) {
        EXPECT_EQ(testing::cellPair(s.screen(), 3, col), (Pair{11, 0})) << col;
    }
}

TEST(ExtensionList, AnyKeyLeadsBackToTheMenu) {
    for (Key key : {keys::kUp, keys::kEsc, keys::kEnter, Key("x"), keys::function(10)}) {
        ScanScreens s;
        s.run(Step{showExtensionList}, {key});
        EXPECT_TRUE(s.atMainMenu());
        EXPECT_EQ(s.harness.backend.pendingKeys(), 0u);
    }
    // Whether the scanner ran is not examined: with no output the prompt and the wait follow.
    ScanScreens s;
    s.run(Step{showExtensionList});
    const std::string prompt = "          Press any key to return to Menu                       ";
    EXPECT_EQ(prompt.size(), 64u);
    EXPECT_EQ(testing::rowText(s.screen(), 3), prompt + std::string(16, ' '));
}

}  // namespace
}  // namespace zentis
