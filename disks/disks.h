// Rescue disks: the disk menu and what it builds, the main menu's C. Its exit runs start-up again.
#pragma once

#include "core/app.h"

namespace zentis {

Step enterDiskMenu(App& app);

}  // namespace zentis
