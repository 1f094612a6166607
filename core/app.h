// What every screen of the program works with: the console, the command runner, the run state and
// the platform settings. Screens are plain procedures over one App.
//
// Each screen ends by naming the screen that follows it, as a Step. The screens of the scanning,
// update and disk subsystems are not known to the core: the program's entry fills in `menu` with
// them, and the main menu leads there through it.
#pragma once

#include "core/commands.h"
#include "core/console.h"
#include "core/run_state.h"
#include "dos/settings_file.h"

namespace zentis {

struct App;

// The screen that comes next; a null screen ends the program.
struct Step {
    Step (*screen)(App&) = nullptr;
};

// The actions of the main menu that live in the subsystems.
struct MenuSteps {
    Step scan;           // S: the scan run
    Step options;        // O: the scan options screen
    Step extensionList;  // V: the scanner's default extension list
    Step update;         // U: the DAT update check
    Step diskMenu;       // C: the disk menu
};

struct App {
    Console& console;
    Commands& commands;
    // The platform settings of the working folder (drives, DAT server, system files).
    const dos::Settings& settings;
    MenuSteps menu{};
    RunState state{};
    // Set once start-up begins loading PROFILE$: from then on a failing file operation without a
    // handling of its own abandons its step and brings back the main menu.
    bool recoveryInstalled = false;
};

}  // namespace zentis
