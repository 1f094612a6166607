// The internal commands of the interpreter, one family per source file, and the table that maps
// their names to them.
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

// file_commands.cpp
int cmdDel(Interpreter&, const Command&);
int cmdCopy(Interpreter&, const Command&);
int cmdRename(Interpreter&, const Command&);
int cmdDeltree(Interpreter&, const Command&);
int cmdAttrib(Interpreter&, const Command&);
// Copies one host file onto a resolved target, by a new file put in place when complete. False
// with DOS's message in `error` when it cannot.
bool copyFile(const std::filesystem::path& from, const dos::Resolved& to, std::string& error);

// folder_commands.cpp
int cmdDir(Interpreter&, const Command&);
int cmdType(Interpreter&, const Command&);
int cmdMd(Interpreter&, const Command&);
int cmdRd(Interpreter&, const Command&);

// system_commands.cpp
int cmdVer(Interpreter&, const Command&);
int cmdSys(Interpreter&, const Command&);

// shell_commands.cpp
int cmdEcho(Interpreter&, const Command&);
int cmdCls(Interpreter&, const Command&);
int cmdSet(Interpreter&, const Command&);
int cmdPath(Interpreter&, const Command&);
int cmdRem(Interpreter&, const Command&);
int cmdPause(Interpreter&, const Command&);
int cmdExit(Interpreter&, const Command&);
int cmdCd(Interpreter&, const Command&);
int changeDrive(Interpreter&, char drive);

// batch.cpp
int cmdGoto(Interpreter&, const Command&);
int cmdIf(Interpreter&, const Command&);
int cmdCall(Interpreter&, const Command&);
int cmdShift(Interpreter&, const Command&);
int cmdLoadHigh(Interpreter&, const Command&);

// external.cpp: a program, a batch file, or "Bad command or file name".
int runExternal(Interpreter&, const Command&);

}  // namespace command
