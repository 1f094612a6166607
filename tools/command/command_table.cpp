// The table of internal commands, looked through family by family, and the parser each row
// applies to a command's words before its handler runs.
#include "tools/command/command_table.h"

#include "dos/names.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace command {

namespace {

bool isSwitch(const std::string& word) {
    return !word.empty() && word[0] == '/';
}

}  // namespace

// The comparison is exact, so a caller must upper-case the typed name first; "copy" would not
// match COPY.
bool InternalCommand::named(std::string_view upperName) const {
    if (upperName == name) {
        return true;
    }
    for (std::string_view alias : aliases) {
        // A row without a second name leaves its alias slot empty, and an empty name must not
        // match it.
        if (!alias.empty() && upperName == alias) {
            return true;
        }
    }
    return false;
}

bool InternalCommand::parse(Command& cmd) const {
    cmd.params.clear();
    cmd.switches.clear();
    for (const std::string& word : cmd.args) {
        // Under Switches::None the slash is never looked at, so COPY still finds /A and /B among
        // its words in their places.
        if (switches == Switches::None || !isSwitch(word)) {
            cmd.params.push_back(word);
            continue;
        }
        if (switches == Switches::Ignored) {
            // Only a two-character word yields a letter: /W gives W, while /W/B has four
            // characters and is dropped whole.
            const char letter = word.size() == 2 ? dos::upperChar(word[1]) : '\0';
            if (letter != '\0' && known.find(letter) != std::string_view::npos) {
                cmd.switches += letter;
            }
            continue;
        }
        // Slashes are skipped wherever they stand, so /W/B and /WB both add W then B, and a lone /
        // adds nothing.
        for (const char c : word) {
            if (c == '/') {
                continue;
            }
            const char letter = dos::upperChar(c);
            if (known.find(letter) == std::string_view::npos) {
                printLine(msg::invalidSwitch(std::string{'/', letter}));
                return false;
            }
            cmd.switches += letter;
        }
    }
    // Switches are already set apart here, so they never count towards minArgs.
    if (cmd.params.size() < minArgs) {
        printLine(msg::kRequiredParameterMissing);
        return false;
    }
    return true;
}

std::span<const CommandFamily> commandFamilies() {
    static constexpr CommandFamily kFamilies[] = {copyCommands,   deleteCommands, renameCommands,
                                                  attribCommands, dirCommands,    folderCommands,
                                                  systemCommands, shellCommands,  batchCommands};
    return kFamilies;
}

const InternalCommand* findInternal(std::string_view upperName) {
    // The result points into a family's table, so each family must return a span over static
    // storage.
    for (const auto family : commandFamilies()) {
        for (const InternalCommand& c : family()) {
            if (c.named(upperName)) {
                return &c;
            }
        }
    }
    return nullptr;
}

// The command is taken by value: parse rewrites its params and switches without touching the
// caller's.
int runInternal(Interpreter& in, const InternalCommand& row, Command cmd) {
    if (!row.parse(cmd)) {
        return 1;
    }
    return row.run(in, cmd);
}

}  // namespace command
