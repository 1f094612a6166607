// Start-up: what the program learns about its surroundings before the main menu.
#pragma once

#include "core/app.h"

namespace zentis {

// Runs VER into VER.TXT, reads the version out of it and erases the file again.
void probeWindowsVersion(App& app);

}  // namespace zentis
