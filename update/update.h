// DAT update: the listing check on the DAT server and the download of a new DAT set, the main
// menu's U.
#pragma once

#include "core/app.h"

namespace zentis {

Step checkDatUpdate(App& app);

}  // namespace zentis
