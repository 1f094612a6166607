// The internal commands of the interpreter, one family per source file, and the table that maps
// their names to them, put together from the families' parts.
#pragma once

#include <span>

#include "dos/wipe_guard.h"
#include "tools/command/interpreter.h"

namespace command {

using Handler = int (*)(Interpreter&, const Command&);

struct InternalCommand {
    const char* name;
    Handler run;
    // The command takes its whole line, redirections included (IF runs the rest as a command,
    // REM ignores it), so the line is not split at pipes and redirections first.
    bool wholeLine = false;
};

// Finds the internal command for an upper-case name; nullptr when there is none.
const InternalCommand* findInternal(std::string_view upperName);

// Each family file carries its own part of the table, so a command is added in one file: its
// handler and its entry side by side. A name belongs to one family only.
std::span<const InternalCommand> fileCommands();    // copy.cpp
std::span<const InternalCommand> folderCommands();  // folder_commands.cpp
std::span<const InternalCommand> systemCommands();  // system_commands.cpp
std::span<const InternalCommand> shellCommands();   // shell_commands.cpp
std::span<const InternalCommand> batchCommands();   // batch.cpp
// Every family, in the order findInternal looks through them.
using CommandFamily = std::span<const InternalCommand> (*)();
std::span<const CommandFamily> commandFamilies();

// shell_commands.cpp: "C:" and the like.
int changeDrive(Interpreter&, char drive);

// external.cpp: a program, a batch file, or "Bad command or file name".
int runExternal(Interpreter&, const Command&);

}  // namespace command
