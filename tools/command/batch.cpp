// Batch files: running them line by line with ECHO and %0-%9, and the commands that only make
// sense inside them (GOTO and labels, IF, CALL).
#include <fstream>
#include <iterator>
#include <system_error>
#include <tuple>

#include "dos/names.h"
#include "dos/text_file.h"
#include "tools/command/internal_commands.h"

namespace command {

namespace fs = std::filesystem;

namespace {

std::string withoutLeadingBlanks(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

// True when the name exists: a file, a folder, a wildcard with matches, or FOLDER\NUL for an
// existing folder (the DOS way to ask for a folder).
bool exists(const std::string& name) {
    dos::DosPathParts parts = dos::splitDosPath(name);
    std::error_code ec;
    if (!parts.components.empty() && sameName(parts.components.back(), "NUL")) {
        std::string folder = name.substr(0, name.size() - 3);
        dos::Resolved r = dos::resolve(folder.empty() ? "." : folder);
        return r.status == dos::Lookup::Found && fs::is_directory(r.path, ec);
    }
    if (dos::hasWildcards(name)) {
        return !dos::expand(name).files.empty();
    }
    return dos::resolve(name).status == dos::Lookup::Found;
}

// The lines of a batch file given by host path, read by the DOS text rules: the text ends at
// character 26, lines end at CR LF or LF.
std::vector<std::string> readBatchLines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw dos::FileError("Batch file missing");
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = text.substr(0, text.find('\x1a'));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string unquoted(std::string_view word) {
    std::vector<std::string> words = splitWords(word);
    return words.empty() ? std::string() : words[0];
}

}  // namespace

int Interpreter::runBatch(const fs::path& file, std::vector<std::string> params) {
    Batch b;
    b.lines = readBatchLines(file);
    b.params = std::move(params);
    Batch* outer = batch;
    bool returnsToCaller = calling;
    calling = false;
    bool echoBefore = echoOn;
    batch = &b;
    while (!b.ended && !exitRequested && b.next < b.lines.size()) {
        std::string line = withoutLeadingBlanks(b.lines[b.next++]);
        if (line.empty() || line[0] == ':') {
            continue;
        }
        bool quiet = line[0] == '@';
        size_t start = line.find_first_not_of("@ \t");
        if (start == std::string::npos) {
            continue;
        }
        std::string expanded = expandVariables(std::string_view(line).substr(start), &b.params);
        if (echoOn && !quiet) {
            print(prompt());
            printLine(expanded);
        }
        status = runExpanded(expanded);
    }
    batch = outer;
    if (outer == nullptr) {
        echoOn = echoBefore;  // back at the prompt, ECHO is as it was
    } else if (!returnsToCaller) {
        outer->ended = true;  // without CALL, a batch file started from another replaces it
    }
    return status;
}

int cmdGoto(Interpreter& in, const Command& cmd) {
    if (in.batch == nullptr || cmd.args.empty()) {
        return 0;
    }
    std::string label = cmd.args[0];
    if (!label.empty() && label[0] == ':') {
        label.erase(0, 1);
    }
    Batch& b = *in.batch;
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
    printLine("Label not found");
    b.ended = true;
    return 1;
}

// IF [NOT] EXIST name command, IF [NOT] ERRORLEVEL n command, IF [NOT] a==b command.
int cmdIf(Interpreter& in, const Command& cmd) {
    auto [word, rest] = splitFirstWord(cmd.rest);
    bool negate = sameName(word, "NOT");
    if (negate) {
        std::tie(word, rest) = splitFirstWord(rest);
    }
    bool holds;
    if (sameName(word, "EXIST")) {
        auto [name, after] = splitFirstWord(rest);
        holds = exists(unquoted(name));
        rest = after;
    } else if (sameName(word, "ERRORLEVEL")) {
        auto [level, after] = splitFirstWord(rest);
        holds = in.status >= std::atoi(level.c_str());
        rest = after;
    } else if (size_t eq = word.find("=="); eq != std::string::npos) {
        holds = decodeLiterals(word.substr(0, eq)) == decodeLiterals(word.substr(eq + 2));
    } else {
        printLine("Syntax error");
        return 1;
    }
    if (withoutLeadingBlanks(rest).empty()) {
        printLine("Syntax error");
        return 1;
    }
    if (holds == negate) {
        return in.status;
    }
    return in.runExpanded(rest);
}

int cmdCall(Interpreter& in, const Command& cmd) {
    in.calling = true;
    int result = in.runExpanded(cmd.rest);
    in.calling = false;
    return result;
}

}  // namespace command
