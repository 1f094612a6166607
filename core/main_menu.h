// The main menu, the hub of the program, and the program's exit.
#pragma once

#include "core/app.h"

namespace zentis {

// Draws the menu afresh from the run state and leads to the action of the first offered key.
Step showMainMenu(App& app);
// Erases the program's own temporary files, shows the closing screen and ends the program.
Step exitProgram(App& app);

// The two conditions of the menu, evaluated each time it is drawn.
bool updateOffered(const RunState& state);
bool diskSetOffered(const RunState& state);

}  // namespace zentis
