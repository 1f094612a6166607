// The internal commands of the interpreter, one family per source file, and the table that maps
// their names to them, put together from the families' parts. A row carries what every command
// would otherwise check for itself: its names, the switches it knows and how many arguments it
// needs; the row's parser hands the handler the words taken apart, or gives DOS's message.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "tools/command/interpreter.h"

namespace command {

using Handler = int (*)(Interpreter&, const Command&);

// How a command takes the words that start with a slash.
enum class Switches {
    // It knows none: every word is an argument (TYPE /X types a file named /X).
    None,
    // A word of one slash and one letter is a switch; the letters of `known` reach the handler
    // and every other word that starts with a slash is passed over.
    Ignored,
    // Every letter after a slash is a switch, and several may come glued together (/W/B); a
    // letter outside `known` gives "Invalid switch - /X" and the command does not run.
    Checked,
};

struct InternalCommand {
    std::string_view name{};
    // Other names of the same command (ERASE for DEL).
    std::array<std::string_view, 1> aliases{};
    Handler run = nullptr;
    // The command takes its whole line, redirections included (IF runs the rest as a command,
    // REM ignores it), so the line is not split at pipes and redirections first.
    bool wholeLine = false;
    Switches switches = Switches::None;
    std::string_view known{};  // the switch letters the command acts on, upper case
    // Fewer arguments than this give "Required parameter missing" and the command does not run.
    size_t minArgs = 0;

    // True when `upperName` is one of the command's names.
    bool named(std::string_view upperName) const;
    // Fills `cmd.params` and `cmd.switches` from `cmd.args`; false after DOS's message for an
    // unknown switch or a missing argument.
    bool parse(Command& cmd) const;
};

// Finds the internal command for an upper-case name; nullptr when there is none.
const InternalCommand* findInternal(std::string_view upperName);
// Runs an internal command: its row takes the words apart, then the handler runs.
int runInternal(Interpreter& in, const InternalCommand& row, Command cmd);

// Each family file carries its own part of the table, so a command is added in one file: its
// handler and its row side by side. A name belongs to one family only.
std::span<const InternalCommand> copyCommands();    // copy.cpp
std::span<const InternalCommand> deleteCommands();  // delete.cpp
std::span<const InternalCommand> renameCommands();  // rename.cpp
std::span<const InternalCommand> attribCommands();  // attrib.cpp
std::span<const InternalCommand> dirCommands();     // dir.cpp
std::span<const InternalCommand> folderCommands();  // folder_commands.cpp
std::span<const InternalCommand> systemCommands();  // system_commands.cpp
std::span<const InternalCommand> shellCommands();   // shell_commands.cpp
std::span<const InternalCommand> batchCommands();   // batch.cpp
// Every family, in the order findInternal looks through them.
using CommandFamily = std::span<const InternalCommand> (*)();
std::span<const CommandFamily> commandFamilies();

// shell_commands.cpp: "C:" and the like.
int changeDrive(Interpreter&, char drive);

}  // namespace command
