// The main menu's table of next steps, over the entry headers of the subsystems.
#include "app/menu_steps.h"

#include "disks/disks.h"
#include "scan/scan.h"
#include "update/update.h"

namespace zentis {

MenuSteps mainMenuSteps() {
    return {.scan = {launchScanner},
            .options = {showScanOptions},
            .extensionList = {showExtensionList},
            .update = {checkDatUpdate},
            .diskMenu = {enterDiskMenu}};
}

}  // namespace zentis
