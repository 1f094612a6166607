// Drawing the double-line frame with the code page 437 box characters.
#include "core/frame.h"

#include <string>

#include "core/colours.h"

namespace zentis {

namespace {
// Codes above 127 do not fit a signed char, so each is cast here; ScreenModel::print casts back to
// an unsigned byte.
constexpr char kTopLeft = static_cast<char>(201);
constexpr char kTopRight = static_cast<char>(187);
constexpr char kBottomRight = static_cast<char>(188);
constexpr char kBottomLeft = static_cast<char>(200);
constexpr char kVertical = static_cast<char>(186);
constexpr char kHorizontal = static_cast<char>(205);

void putAt(Console& console, int row, int col, char ch) {
    console.positionCursor(row, col);
    console.print(std::string(1, ch));
}
}  // namespace

void drawFrame(Console& console) {
    // The colour must come before the clear, since ScreenModel::clear fills rows 1 to 24 with the
    // current pair.
    console.setColour(kGrey, kBlack);
    console.clearScreen();
    console.setColour(kWhite, kBlack);
    putAt(console, 2, 2, kTopLeft);
    putAt(console, 2, 78, kTopRight);
    putAt(console, 23, 78, kBottomRight);
    putAt(console, 23, 2, kBottomLeft);
    for (int row = 3; row <= 22; ++row) {
        putAt(console, row, 2, kVertical);
        putAt(console, row, 78, kVertical);
    }
    // Columns 3 to 77 lie between the corners at 2 and 78: 77 - 3 + 1 = 75.
    const std::string rule(75, kHorizontal);
    for (int row : {2, 23}) {
        console.positionCursor(row, 3);
        console.print(rule);
    }
    console.setColour(kLightCyan, kBlack);
    // Row 22 is inside the frame, so the line end only moves the cursor to row 23 and nothing
    // scrolls.
    console.positionCursor(22, 8);
    console.printLine(kTitleLine);
    console.setColour(kWhite, kBlack);
}

}  // namespace zentis
