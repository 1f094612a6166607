// The scanning screens are not part of this build yet: each leads straight back to the main menu.
#include "scan/scan.h"

#include "core/main_menu.h"

namespace zentis {

Step runScan(App&) {
    return Step{showMainMenu};
}
Step showScanOptions(App&) {
    return Step{showMainMenu};
}
Step showExtensionList(App&) {
    return Step{showMainMenu};
}

}  // namespace zentis
