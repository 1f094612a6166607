// Scanning: the scan run, the scan options screen and the scanner's default extension list, the
// main menu's S, O and V.
#pragma once

#include "core/app.h"

namespace zentis {

Step runScan(App& app);
Step showScanOptions(App& app);
Step showExtensionList(App& app);

}  // namespace zentis
