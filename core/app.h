// What every screen of the program works with: the console, the command runner, the run state and
// the platform settings. Screens are plain procedures over one App.
#pragma once

#include <string>

#include "core/commands.h"
#include "core/console.h"
#include "core/run_state.h"

namespace zentis {

struct App {
    Console& console;
    Commands& commands;
    RunState state;
    // Host name (or host:port) of the DAT distribution server.
    std::string datServerHost = "localhost:2121";
    // Set once start-up begins loading PROFILE$: from then on a failing file operation without a
    // handling of its own abandons its step and brings back the main menu.
    bool recoveryInstalled = false;
};

}  // namespace zentis
