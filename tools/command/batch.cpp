// The commands that only make sense inside batch files (GOTO and labels, IF, CALL, SHIFT), and
// LOADHIGH. Running the batch files themselves is in interpreter.cpp.
#include <cstdlib>
#include <tuple>

#include "tools/command/command_table.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"
#include "tools/command/parse.h"

namespace command {

namespace {

// True when the name exists: a file, a folder, a wildcard with matches, or FOLDER\NUL for an
// existing folder (the DOS way to ask for a folder).
bool exists(const std::string& name) {
    if (dos::hasWildcards(name)) {
        return !dos::expand(name).files.empty();
    }
    dos::Resolved r = dos::resolve(name);
    return r.isFile() || r.isFolder() || r.isDevice();
}

std::string unquoted(std::string_view word) {
    std::vector<std::string> words = splitWords(word);
    return words.empty() ? std::string() : words[0];
}

int cmdGoto(Interpreter& in, const Command& cmd) {
    if (in.batches.empty() || cmd.args.empty()) {
        return 0;
    }
    std::string label = cmd.args[0];
    if (!label.empty() && label[0] == ':') {
        label.erase(0, 1);
    }
    BatchFrame& b = in.batches.back();
    for (size_t i = 0; i < b.lines.size(); ++i) {
        std::string line = withoutLeadingBlanks(b.lines[i]);
        if (line.empty() || line[0] != ':') {
            continue;
        }
        auto [name, rest] = splitFirstWord(std::string_view(line).substr(1));
        if (sameName(name, label)) {
            b.next = i + 1;
            return 0;
        }
    }
    printLine(msg::kLabelNotFound);
    in.batches.pop_back();
    return 1;
}

// IF [NOT] EXIST name command, IF [NOT] ERRORLEVEL n command, IF [NOT] a==b command. A command
// that is itself an IF is taken in the same loop, so no line nests calls however long it is.
int cmdIf(Interpreter& in, const Command& cmd) {
    std::string rest = cmd.rest;
    for (;;) {
        auto [word, after] = splitFirstWord(rest);
        bool negate = sameName(word, "NOT");
        if (negate) {
            std::tie(word, after) = splitFirstWord(after);
        }
        bool holds;
        if (sameName(word, "EXIST")) {
            auto [name, tail] = splitFirstWord(after);
            holds = exists(unquoted(name));
            after = tail;
        } else if (sameName(word, "ERRORLEVEL")) {
            auto [level, tail] = splitFirstWord(after);
            holds = in.errorLevel >= std::atoi(level.c_str());
            after = tail;
        } else if (size_t eq = word.find("=="); eq != std::string::npos) {
            holds = decodeLiterals(word.substr(0, eq)) == decodeLiterals(word.substr(eq + 2));
        } else {
            printLine(msg::kSyntaxError);
            return 1;
        }
        if (withoutLeadingBlanks(after).empty()) {
            printLine(msg::kSyntaxError);
            return 1;
        }
        if (holds == negate) {
            return 0;
        }
        auto [next, tail] = splitFirstWord(after);
        if (!sameName(next, "IF")) {
            return in.runExpanded(after);
        }
        rest = tail;
    }
}

int cmdCall(Interpreter& in, const Command& cmd) {
    // CALL CALL X is CALL X.
    std::string rest = cmd.rest;
    for (;;) {
        auto [next, tail] = splitFirstWord(rest);
        if (!sameName(next, "CALL")) {
            break;
        }
        rest = tail;
    }
    in.calling = true;
    int result = in.runExpanded(rest);
    in.calling = false;
    return result;
}

int cmdShift(Interpreter& in, const Command&) {
    if (!in.batches.empty()) {
        ++in.batches.back().shift;
    }
    return 0;
}

// LH and LOADHIGH load a program into upper memory; here every program runs alike.
int cmdLoadHigh(Interpreter& in, const Command& cmd) {
    std::string rest = cmd.rest;
    for (;;) {
        auto [next, tail] = splitFirstWord(rest);
        if (next.empty() || next[0] != '/') {
            break;
        }
        rest = tail;  // the /L: and /S switches choose memory regions
    }
    return in.runExpanded(rest);
}

}  // namespace

// The commands of this family, in the interpreter's table.
std::span<const InternalCommand> batchCommands() {
    static constexpr InternalCommand kCommands[] = {
        {.name = "CALL", .run = cmdCall, .wholeLine = true},
        {.name = "GOTO", .run = cmdGoto, .wholeLine = true},
        {.name = "IF", .run = cmdIf, .wholeLine = true},
        {.name = "LH", .aliases = {"LOADHIGH"}, .run = cmdLoadHigh, .wholeLine = true},
        {.name = "SHIFT", .run = cmdShift},
    };
    return kCommands;
}

}  // namespace command
