// Programs and batch files started by name.
#pragma once

#include "tools/command/interpreter.h"

namespace command {

// A program, a batch file, or "Bad command or file name".
int runExternal(Interpreter&, const Command&);

}  // namespace command
