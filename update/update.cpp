// The update screens are not part of this build yet: the check leads straight back to the menu.
#include "update/update.h"

#include "core/main_menu.h"

namespace zentis {

Step checkDatUpdate(App&) {
    return Step{showMainMenu};
}

}  // namespace zentis
