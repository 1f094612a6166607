// Start-up: what the program learns about its surroundings before the main menu.
#pragma once

#include "core/app.h"

namespace zentis {

// Probes the Windows version, WGET.EXE and SCANPM.EXE, loads OLDZIP$ and PROFILE$ and leads to
// the main menu (or ends the program when the scanner is missing). The disk menu's exit runs it
// again from the start.
Step startUp(App& app);

// Runs VER into VER.TXT, reads the version out of it and erases the file again.
void probeWindowsVersion(App& app);

}  // namespace zentis
