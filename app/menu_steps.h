// The main menu's table of next steps: which screen of which subsystem each of its letters leads
// to. The core's main menu knows only the letters; this table, filled in by the program's entry,
// is the one place that names the subsystems' screens.
#pragma once

#include "core/app.h"

namespace zentis {

MenuSteps mainMenuSteps();

}  // namespace zentis
