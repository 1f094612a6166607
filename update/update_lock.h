// The working folder's update lock, held by this program from the listing to the result screen,
// so that two copies of the program in one folder never update its DAT set at once.
#pragma once

#include <string>

#include "host/dat_set.h"

namespace zentis {

enum class UpdateLock { Held, Busy, Failed };

// Takes the lock of the DATs' folder (the current one) unless this program holds it already;
// `error` says why when it cannot.
UpdateLock holdUpdateLock(std::string& error);

// The update that holds the lock.
dos::datset::Update& heldUpdate();

// Lets the lock go.
void releaseUpdateLock();

}  // namespace zentis
