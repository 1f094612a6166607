// Menu actions whose screens are not part of this build yet. Each leads straight back to the main
// menu, which the dispatcher draws afresh.
#include "core/screens.h"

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
Step checkDatUpdate(App&) {
    return Step{showMainMenu};
}
Step enterDiskMenu(App&) {
    return Step{showMainMenu};
}

}  // namespace zentis
