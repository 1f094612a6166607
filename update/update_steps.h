// Small steps of the DAT update that keep its screens honest: keys typed while the program works
// on its own, and why the scanner's word on a new set is missing.
#pragma once

#include <string>
#include <vector>

#include "core/console.h"

namespace zentis {

// Takes the keys typed while the program itself was busy (the swap of the DAT set, its checks)
// out of the keyboard, so a Ctrl-C meant for that work never reaches the next command, which it
// would end half done (an ERASE that leaves the archive behind).
void discardTypedKeys(Console& console);

// Why the scanner left no word on the new set, or a broken one: a full disk is named as such.
std::vector<std::string> noLoadTestWord();

// Why the DAT file `name` was not extracted whole: UNZIP stopped by Ctrl-C (`stopped`), a full
// disk, or neither known.
std::vector<std::string> extractionProblem(const std::string& name, bool stopped);

}  // namespace zentis
