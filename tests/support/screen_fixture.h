// Expected whole screens for the screen tests, kept as readable text files.
//
// A fixture file has three blocks of 25 lines, 80 cells each, separated by a line "--": the
// characters (code page 437 shown as UTF-8, so boxes look like boxes), then one hex digit per cell
// for the foreground colour, then one digit per cell for the background. Trailing spaces of the
// text lines are part of the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/screen.h"

namespace zentis::testing {

// The screen in the fixture format (with a final newline).
std::string renderScreen(const ScreenModel& screen);

// Compares the screen with the fixture $ZENTIS_FIXTURES/<fixturePath>, naming each row that
// differs with its expected and actual text and colours. With ZENTIS_UPDATE_FIXTURES=1 the screen
// is written to the fixture instead, and the result is a failure that says so.
::testing::AssertionResult screenMatches(const ScreenModel& screen, const std::string& fixturePath);

// One row as UTF-8: all 80 cells, or without the trailing spaces.
std::string rowText(const ScreenModel& screen, int row);
std::string rowTrimmed(const ScreenModel& screen, int row);
Pair cellPair(const ScreenModel& screen, int row, int col);

}  // namespace zentis::testing
