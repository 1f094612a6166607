// The disk screens are not part of this build yet: the disk menu's exit runs start-up at once.
#include "disks/disks.h"

#include "core/startup.h"

namespace zentis {

Step enterDiskMenu(App&) {
    return Step{startUp};
}

}  // namespace zentis
