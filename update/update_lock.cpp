// The update lock of update_lock.h: one update of the folder's DATs per process, kept from the
// update check to the end of the download.
#include "update/update_lock.h"

#include "host/work_files.h"

namespace zentis {

namespace {

dos::datset::Update& current() {
    static dos::datset::Update update;
    return update;
}

}  // namespace

UpdateLock holdUpdateLock(std::string& error) {
    if (current().holds(".")) {
        return UpdateLock::Held;
    }
    current().end();  // a lock left on another folder
    bool busy = false;
    if (current().begin(".", error, busy)) {
        // A hang-up ends the program without letting the lock go by hand: its file goes with
        // the work files.
        dos::host::removeOnEnd(dos::datset::kUpdateLockFile);
        return UpdateLock::Held;
    }
    return busy ? UpdateLock::Busy : UpdateLock::Failed;
}

dos::datset::Update& heldUpdate() {
    return current();
}

void releaseUpdateLock() {
    current().end();
}

}  // namespace zentis
