// DAT update: the listing check on the DAT server and the download of a new DAT set, the main
// menu's U.
#pragma once

#include "core/app.h"

namespace zentis {

// Fetches the listing of the server's DAT folder into DIR.TXT, takes the number of the last DAT
// archive it names and, when that differs from the set obtained last, goes on to the download.
Step checkDatUpdate(App& app);

// Fetches, tests and extracts the archive of candidateDatNumber and records it in OLDZIP$.
Step downloadDatSet(App& app);

// The close of both: the key prompt, DIR.TXT erased, the main menu.
Step finishUpdateCheck(App& app);

}  // namespace zentis
