// Entry points of the program's screens, as the dispatcher calls them. Each returns the screen
// that follows it.
#pragma once

#include "core/dispatcher.h"

namespace zentis {

// Start-up: probes, settings files, then the main menu (or the end, without a scanner).
Step startUp(App& app);
// The main menu and the program's exit.
Step showMainMenu(App& app);
Step exitProgram(App& app);

// The actions of the main menu.
Step runScan(App& app);            // S
Step showScanOptions(App& app);    // O
Step showExtensionList(App& app);  // V
Step checkDatUpdate(App& app);     // U
Step enterDiskMenu(App& app);      // C

}  // namespace zentis
