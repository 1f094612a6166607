// ECHO, CLS, SET, PATH, REM, PAUSE, EXIT, CD/CHDIR and drive changes: the commands that act on
// the interpreter itself, its environment and its current folders.
#include <cstdlib>
#include <system_error>

#include "host/lookup.h"
#include "tools/command/command_table.h"
#include "tools/command/drives.h"
#include "tools/command/keyboard.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"
#include "tools/command/parse.h"

namespace command {

namespace {

std::string trimmed(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        return {};
    }
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// The argument text of a command: its rest without the one separator after the command word.
std::string argumentText(const Command& cmd) {
    // A single separator goes and further blanks stay, so ECHO can print indented text. Quotes are
    // kept as well.
    std::string_view r = cmd.rest;
    if (!r.empty() && (r[0] == ' ' || r[0] == '\t')) {
        r.remove_prefix(1);
    }
    return decodeLiterals(r);
}

int cmdEcho(Interpreter& in, const Command& cmd) {
    if (!cmd.rest.empty() && cmd.rest[0] == '.') {
        printLineAsIs(decodeLiterals(std::string_view(cmd.rest).substr(1)));
        return 0;
    }
    std::string text = argumentText(cmd);
    std::string word = upper(trimmed(text));
    if (word.empty()) {
        printLine(in.echoOn ? msg::kEchoOn : msg::kEchoOff);
    } else if (word == "ON" || word == "OFF") {
        in.echoOn = word == "ON";
    } else {
        printLineAsIs(text);
    }
    return 0;
}

int cmdCls(Interpreter&, const Command&) {
    printAsIs("\x1b[2J\x1b[H");
    return 0;
}

int cmdSet(Interpreter& in, const Command& cmd) {
    std::string text = trimmed(argumentText(cmd));
    if (text.empty()) {
        for (const auto& [name, value] : in.variables()) {
            printLine(name + "=" + value);
        }
        return 0;
    }
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        printLine(msg::kSyntaxError);
        return 1;
    }
    std::string name = trimmed(text.substr(0, eq));
    return in.setVariable(name, text.substr(eq + 1)) ? 0 : 1;
}

int cmdPath(Interpreter& in, const Command& cmd) {
    std::string text = trimmed(argumentText(cmd));
    if (!text.empty() && text[0] == '=') {
        text = trimmed(text.substr(1));
    }
    if (text.empty()) {
        std::string path = in.variable("PATH");
        printLine(!path.empty() ? "PATH=" + path : std::string(msg::kNoPath));
        return 0;
    }
    return in.setVariable("PATH", text == ";" ? std::string() : upper(text)) ? 0 : 1;
}

int cmdRem(Interpreter&, const Command&) {
    return 0;
}

int cmdPause(Interpreter&, const Command&) {
    // Nothing holds a drive while the key is awaited: the next disk may be put in as soon as the
    // question shows.
    dos::letGoOfDrives();
    print(msg::kPressAnyKey);
    char c;
    readKey(c);
    printLine();
    return 0;
}

int cmdExit(Interpreter& in, const Command&) {
    // This raises a flag and returns; stopping is up to the loop that reads it. Handing back
    // lastResult keeps the previous command's result.
    in.exitRequested = true;
    return in.lastResult;
}

int cmdCd(Interpreter& in, const Command& cmd) {
    std::string target = cmd.args.empty() ? std::string() : cmd.args[0];
    if (reportBadDrive(target)) {
        return 1;
    }
    dos::DosPathParts parts = dos::splitDosPath(target);
    char drive = parts.drive != 0 ? parts.drive : in.drive();
    if (target.empty() || (parts.drive != 0 && !parts.rooted && parts.components.empty())) {
        printLine(in.currentFolder(drive));
        return 0;
    }
    // On another drive this changes that drive's folder only; the current drive stays.
    dos::Resolved r = dos::resolve(target);
    if (!r.isFolder() || !dos::setCurrentFolder(drive, r.folder)) {
        printLine(msg::kInvalidDirectory);
        return 1;
    }
    return 0;
}

}  // namespace

// The commands of this family, in the interpreter's table.
std::span<const InternalCommand> shellCommands() {
    static constexpr InternalCommand kCommands[] = {
        {.name = "CD", .aliases = {"CHDIR"}, .run = cmdCd},
        {.name = "CLS", .run = cmdCls},
        {.name = "ECHO", .run = cmdEcho},
        {.name = "EXIT", .run = cmdExit},
        {.name = "PATH", .run = cmdPath},
        {.name = "PAUSE", .run = cmdPause},
        {.name = "REM", .run = cmdRem, .wholeLine = true},
        {.name = "SET", .run = cmdSet},
    };
    return kCommands;
}

int changeDrive(Interpreter& in, char drive) {
    std::string name{drive, ':'};
    if (reportBadDrive(name)) {
        return 1;
    }
    (void)in;
    if (!dos::switchDrive(drive)) {
        printLine(msg::kInvalidDrive);
        return 1;
    }
    return 0;
}

}  // namespace command
