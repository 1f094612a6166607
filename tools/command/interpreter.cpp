// Running one command line: the internal commands found in their families' tables, redirections
// applied to the interpreter's own standard handles (so internal and external commands are
// redirected alike), pipes through a temporary file as DOS does them, batch files, and the
// prompt loop.
#include "tools/command/interpreter.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "dos/settings.h"
#include "dos/text_file.h"
#include "tools/command/batch_file.h"
#include "tools/command/command_table.h"
#include "tools/command/external.h"
#include "tools/command/keyboard.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"
#include "tools/command/redirect.h"

namespace command {

namespace fs = std::filesystem;
namespace host = dos::host;

namespace {

bool isInternalName(std::string_view upperName) {
    return findInternal(upperName) != nullptr;
}

}  // namespace

Interpreter::Interpreter() {
    keepConsole();
    initEnvironment();
    dos::keepDriveState();
}

std::string Interpreter::prompt() const {
    return currentFolder(drive()) + ">";
}

int Interpreter::runLine(std::string_view line) {
    // Each line opens the drives it uses afresh and lets them go at its end: the disk may be
    // changed between lines.
    dos::LineFolders folders;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '@')) {
        ++i;
    }
    const BatchFrame* b = batches.empty() ? nullptr : &batches.back();
    std::string expanded = expandVariables(
        line.substr(i), b != nullptr ? &b->params : nullptr, b != nullptr ? b->shift : 0,
        [this](const std::string& name) { return variable(name); });
    return runExpanded(expanded);
}

int Interpreter::runExpanded(std::string_view line) {
    // IF, CALL and LH run the rest of their line: a line can nest them only so deep.
    struct Depth {
        int& n;
        explicit Depth(int& d) : n(++d) {}
        ~Depth() { --n; }
    } depth(depth_);
    if (depth_ > kMaxLineNesting) {
        printLine(msg::kSyntaxError);
        return lastResult = 1;
    }
    try {
        CommandWord cw = cutCommandWord(line, isInternalName);
        if (cw.word.empty() && withoutLeadingBlanks(cw.rest).empty()) {
            return lastResult;
        }
        if (!cw.word.empty() && cw.word[0] == ':') {
            return lastResult;
        }
        const InternalCommand* whole = findInternal(upper(cw.word));
        if (whole != nullptr && whole->wholeLine) {
            lastResult = runInternal(*this, *whole, {upper(cw.word), cw.rest, splitWords(cw.rest)});
            return lastResult;
        }
        std::vector<Segment> segments = splitPipeline(line);
        int in = -1;
        for (size_t s = 0; s < segments.size() && !exitRequested; ++s) {
            int out = s + 1 < segments.size() ? pipeFile() : -1;
            lastResult = runSegment(segments[s], in, out);
            if (in >= 0) {
                ::close(in);
            }
            in = out;
            if (in >= 0) {
                ::lseek(in, 0, SEEK_SET);
            }
        }
        if (in >= 0) {
            ::close(in);
        }
    } catch (const dos::FileError& e) {
        printLine(e.what());
        lastResult = 1;
    } catch (const std::exception& e) {
        printLine(std::string(msg::kGeneralFailure) + " (" + e.what() + ")");
        lastResult = 1;
    }
    return lastResult;
}

int Interpreter::runSegment(const Segment& segment, int inFd, int outFd) {
    std::vector<OpenTarget> opened;
    int in = inFd, out = outFd;
    for (const Redirect& r : segment.redirects) {
        std::optional<OpenTarget> target = openTarget(r);
        if (!target) {
            return 1;  // the replacements made so far go, their names untouched
        }
        opened.push_back(std::move(*target));
        (r.kind == Redirect::Input ? in : out) = opened.back().handle();
    }
    int result;
    {
        HandleSwap swap;
        if (in >= 0) {
            swap.replace(0, in);
        }
        if (out >= 0) {
            swap.replace(1, out);
        }
        result = runCommand(segment.text);
    }
    // What the command wrote takes the target's place now; a Ctrl-C keeps what was written.
    for (OpenTarget& t : opened) {
        if (t.replacement && !t.replacement->commit()) {
            printScreen(msg::kInsufficientDiskSpace);
        }
    }
    return result;
}

int Interpreter::runCommand(std::string_view text) {
    CommandWord cw = cutCommandWord(text, isInternalName);
    if (cw.word.empty()) {
        return lastResult;
    }
    Command cmd{cw.word, cw.rest, splitWords(cw.rest)};
    const std::string name = upper(cmd.word);
    if (name.size() == 2 && name[1] == ':' && name[0] >= 'A' && name[0] <= 'Z') {
        return changeDrive(*this, name[0]);
    }
    const InternalCommand* internal = findInternal(name);
    if (internal != nullptr) {
        return runInternal(*this, *internal, std::move(cmd));
    }
    return runExternal(*this, cmd);
}

int Interpreter::startBatch(const fs::path& file, host::Fd held, std::vector<std::string> params,
                            bool call) {
    BatchFrame frame;
    try {
        frame.lines = readBatchLines(std::move(held), file.filename().string());
    } catch (const dos::FileError&) {
        printLine(msg::kBatchFileMissing);
        return 1;
    }
    frame.file = file;
    frame.params = std::move(params);
    frame.called = call;
    if (call || batches.empty()) {
        if (batches.size() >= kMaxCallDepth) {
            printLine(msg::kBatchNestedTooDeeply);
            return 1;
        }
        batches.push_back(std::move(frame));
    } else {
        // Without CALL, a batch file named in another replaces it, as DOS chains them.
        frame.called = batches.back().called;
        batches.back() = std::move(frame);
    }
    if (!inBatchLoop_) {
        runBatches();
    }
    return lastResult;
}

// Runs the batch frames until none is left. Ctrl-C between lines asks whether to stop them all.
void Interpreter::runBatches() {
    inBatchLoop_ = true;
    const bool echoBefore = echoOn;
    while (!batches.empty() && !exitRequested) {
        if (takeCtrlC()) {
            showCtrlC();
            dos::letGoOfDrives();
            if (askYesNo(msg::kTerminateBatchJob, true, true)) {
                batches.clear();
                break;
            }
        }
        BatchFrame& b = batches.back();
        if (b.next >= b.lines.size()) {
            batches.pop_back();
            continue;
        }
        BatchLine line = batchLine(b.lines[b.next++]);
        if (!line.run) {
            continue;
        }
        std::string expanded =
            expandVariables(line.text, &b.params, b.shift,
                            [this](const std::string& name) { return variable(name); });
        if (echoOn && !line.quiet) {
            print(prompt());
            printLine(expanded);
        }
        dos::LineFolders folders;
        runExpanded(expanded);
    }
    inBatchLoop_ = false;
    echoOn = echoBefore;  // back at the prompt, ECHO is as it was
}

int Interpreter::runInteractive() {
    while (!exitRequested) {
        print(prompt());
        std::string line;
        char c;
        ssize_t n;
        while ((n = readUnlessCtrlC(0, &c, 1)) == 1 && c != '\n') {
            line += c;
        }
        if (n < 0 && errno == EINTR) {
            // Ctrl-C at the prompt: the line is dropped and a new prompt shown.
            takeCtrlC();
            showCtrlC();
            continue;
        }
        if (n == 1 || !line.empty()) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            runLine(line);
            if (takeCtrlC()) {
                showCtrlC();
            }
        }
        if (n != 1) {
            printLine();
            break;
        }
    }
    return lastResult;
}

}  // namespace command
