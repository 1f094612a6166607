// Rescue disks: the disk menu and what it builds, the main menu's C. Its exit runs start-up again.
#pragma once

#include "core/app.h"

namespace zentis {

// Settles the Windows name, checks for ZIP.EXE, CARVE.EXE and XMSDSK.EXE (a missing one ends the
// program), writes the three boot files and shows the disk menu.
Step enterDiskMenu(App& app);

}  // namespace zentis
