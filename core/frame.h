// The framed background most screens are drawn on.
#pragma once

#include "core/console.h"

namespace zentis {

inline constexpr const char* kTitleLine = "    Veltra DOS scanner/updater Version 1.7";

// Grey on black, cleared; a bright white double-line frame from row 2 to row 23, columns 2 to 78;
// the light cyan title on row 22; bright white in force afterwards.
void drawFrame(Console& console);

}  // namespace zentis
