// Running one command line: the internal commands found in their families' tables, redirections
// applied to the interpreter's own standard handles (so internal and external commands are
// redirected alike), DOS devices as redirection targets, pipes through a temporary file as DOS does
// them, and the prompt loop.
#include "tools/command/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "dos/settings.h"
#include "dos/text_file.h"
#include "tools/command/command_table.h"

namespace command {

namespace fs = std::filesystem;
namespace host = dos::host;

namespace {

bool isInternalName(std::string_view upperName) {
    return findInternal(upperName) != nullptr;
}

int g_keyboard = -1, g_screen = -1;

// Standard handles moved aside while a command runs redirected; put back on destruction.
class HandleSwap {
  public:
    ~HandleSwap() {
        for (auto [fd, saved] : saved_) {
            ::dup2(saved, fd);
            ::close(saved);
        }
    }
    void replace(int fd, int with) {
        saved_.emplace_back(fd, ::fcntl(fd, F_DUPFD_CLOEXEC, 10));
        ::dup2(with, fd);
    }

  private:
    std::vector<std::pair<int, int>> saved_;
};

// A redirection target, open for the command. Output to a file goes to a Replacement put in the
// file's place when the command has ended, so the name is replaced whole: a link there is
// replaced itself and a second hard link (perhaps to a file outside the drive) keeps its text.
struct OpenTarget {
    host::Fd fd;
    std::unique_ptr<host::Replacement> replacement;
    int handle() const { return replacement ? replacement->fd() : fd.get(); }
};

// The new text of `>>` when the old file cannot be appended to through its own handle: the old
// text first (read through the name, a link included), in a replacement of the name.
std::unique_ptr<host::Replacement> appendCopy(const dos::Resolved& r, host::Place place) {
    host::Fd old = openForReading(r);
    struct stat st {};
    const mode_t mode =
        old && ::fstat(old.get(), &st) == 0 ? (st.st_mode & 0777) | S_IWUSR : host::newFileMode();
    auto copy = std::make_unique<host::Replacement>(std::move(place), mode);
    if (!copy->ok() || (old && !host::copyInto(old.get(), *copy))) {
        return nullptr;
    }
    return copy;
}

// Opens a redirection target; nullopt after printing the DOS message when it cannot be opened.
std::optional<OpenTarget> openTarget(const Redirect& redirect) {
    const bool input = redirect.kind == Redirect::Input;
    dos::Resolved r = dos::resolve(redirect.target);
    if (reportBadName(redirect.target, r)) {
        return std::nullopt;
    }
    OpenTarget t;
    if (r.isDevice()) {
        switch (r.device) {
            case dos::Device::Nul:
                t.fd = host::Fd(::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
                return t;
            case dos::Device::Con:
                t.fd = host::Fd(::fcntl(input ? keyboardFd() : screenFd(), F_DUPFD_CLOEXEC, 10));
                return t;
            default:
                printLine(std::string(input ? "Read fault error reading device "
                                            : "Write fault error writing device ") +
                          dos::deviceName(redirect.target));
                return std::nullopt;
        }
    }
    if (input) {
        t.fd = r.isFile() ? openForReading(r) : host::Fd();
        if (!t.fd) {
            printLine("File not found");
            return std::nullopt;
        }
        return t;
    }
    // Only a file, or a name not yet taken in an existing folder, takes the output; a folder, a
    // FIFO or anything else that is no file is refused at once, never waited on.
    std::optional<host::Place> place;
    if (r.status == dos::Lookup::NotFound || r.isFile()) {
        place = host::placeOf(r);
    }
    if (!place) {
        printLine(r.found() ? "Access denied" : "File creation error");
        return std::nullopt;
    }
    // The running interpreter and the program's own executables take no output, as COPY
    // replaces none of them: replaced or appended to, every later command would fail.
    if (dos::isProgramInUse(*place)) {
        printLine("Access denied");
        return std::nullopt;
    }
    struct stat st {};
    switch (host::writeTarget(*place, &st)) {
        case host::WriteTarget::New:
            // Nothing to keep: the file is made at once, as DOS shows it while the command runs
            // (DIR > LIST.TXT lists it); never through anything put there since the look.
            t.fd = host::openEntry(*place, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY,
                                   host::newFileMode());
            if (!t.fd) {
                printLine(errno == EACCES ? "Access denied" : "File creation error");
                return std::nullopt;
            }
            return t;
        case host::WriteTarget::File:
            if (redirect.kind == Redirect::Append) {
                // A regular file of one link takes the text through its own handle; anything
                // else (a link, a second hard link) is replaced by a copy with the text added.
                t.fd = host::openAppend(*place);
                if (!t.fd) {
                    t.replacement = appendCopy(r, std::move(*place));
                    if (!t.replacement) {
                        printLine("File creation error");
                        return std::nullopt;
                    }
                }
                return t;
            }
            break;
        case host::WriteTarget::ReadOnly:
        case host::WriteTarget::Folder:
        case host::WriteTarget::Device:
        case host::WriteTarget::Other:
            printLine("Access denied");
            return std::nullopt;
    }
    const mode_t mode = S_ISREG(st.st_mode) ? (st.st_mode & 0777) | S_IWUSR : host::newFileMode();
    t.replacement = std::make_unique<host::Replacement>(std::move(*place), mode);
    if (!t.replacement->ok()) {
        printLine(t.replacement->error() == EACCES ? "Access denied" : "File creation error");
        return std::nullopt;
    }
    return t;
}

// A temporary file for one pipe, removed from the folder at once: only its handles are needed.
int pipeFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pipeXXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd >= 0) {
        ::unlink(name.c_str());
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
}

}  // namespace

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;  // output gone (closed pipe, full disk)
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void print(std::string_view text) {
    writeAll(1, text);
}

void printLine(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    writeAll(1, line);
}

void printScreen(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    writeAll(2, line);
}

int keyboardFd() {
    return g_keyboard >= 0 ? g_keyboard : 0;
}

int screenFd() {
    return g_screen >= 0 ? g_screen : 1;
}

std::span<const CommandFamily> commandFamilies() {
    static constexpr CommandFamily kFamilies[] = {fileCommands, folderCommands, systemCommands,
                                                  shellCommands, batchCommands};
    return kFamilies;
}

const InternalCommand* findInternal(std::string_view upperName) {
    for (const auto family : commandFamilies()) {
        for (const InternalCommand& c : family()) {
            if (upperName == c.name) {
                return &c;
            }
        }
    }
    return nullptr;
}

bool reportBadName(std::string_view dosName, const dos::Resolved& r) {
    switch (r.status) {
        case dos::Lookup::NotReady:
        case dos::Lookup::BadDrive:
        case dos::Lookup::BadName:
            printLine(host::lookupMessage(r.status, dosName, r.drive));
            return true;
        default:
            return false;
    }
}

bool reportBadDrive(std::string_view dosName) {
    dos::DosPathParts parts = dos::splitDosPath(dosName);
    if (dosName.find('\0') != std::string_view::npos) {
        return reportBadName(dosName, dos::resolve(dosName));
    }
    if (parts.drive == 0 || (dos::driveRoot(parts.drive) && host::driveReady(parts.drive))) {
        return false;
    }
    dos::Resolved r;
    r.drive = parts.drive;
    // A mapped drive whose folder is gone, or is no folder, has no disk in it.
    r.status = parts.drive == 'A' || parts.drive == 'B' || dos::driveRoot(parts.drive)
                   ? dos::Lookup::NotReady
                   : dos::Lookup::BadDrive;
    return reportBadName(dosName, r);
}

Interpreter::Interpreter() {
    g_keyboard = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
    g_screen = ::fcntl(1, F_DUPFD_CLOEXEC, 10);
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
        printLine("Syntax error");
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
            Command cmd{upper(cw.word), cw.rest, splitWords(cw.rest)};
            lastResult = whole->run(*this, cmd);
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
        printLine(std::string("General failure (") + e.what() + ")");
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
            printScreen("Insufficient disk space");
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
    std::string name = upper(cmd.word);
    if (name.size() == 2 && name[1] == ':' && name[0] >= 'A' && name[0] <= 'Z') {
        return changeDrive(*this, name[0]);
    }
    const InternalCommand* internal = findInternal(name);
    if (internal != nullptr) {
        return internal->run(*this, cmd);
    }
    return runExternal(*this, cmd);
}

std::vector<std::string> readBatchLines(host::Fd file, const std::string& name) {
    std::vector<std::string> lines;
    dos::TextReader reader(std::move(file), name);
    std::string line;
    while (reader.readLine(line)) {
        // In a batch file a CR alone ends a line too, as DOS reads them.
        std::string_view rest = line;
        for (size_t cr = rest.find('\r'); cr != std::string_view::npos; cr = rest.find('\r')) {
            lines.emplace_back(rest.substr(0, cr));
            rest.remove_prefix(cr + 1);
        }
        if (!rest.empty() || line.empty() || line.back() != '\r') {
            lines.emplace_back(rest);
        }
    }
    return lines;
}

BatchLine batchLine(std::string_view raw) {
    BatchLine out;
    std::string line = withoutLeadingBlanks(raw);
    if (line.empty() || line[0] == ':') {
        return out;
    }
    out.quiet = line[0] == '@';
    size_t start = line.find_first_not_of("@ \t");
    if (start == std::string::npos) {
        return out;
    }
    out.run = true;
    out.text = line.substr(start);
    return out;
}

int Interpreter::startBatch(const fs::path& file, host::Fd held, std::vector<std::string> params,
                            bool call) {
    BatchFrame frame;
    try {
        frame.lines = readBatchLines(std::move(held), file.filename().string());
    } catch (const dos::FileError&) {
        printLine("Batch file missing");
        return 1;
    }
    frame.file = file;
    frame.params = std::move(params);
    frame.called = call;
    if (call || batches.empty()) {
        if (batches.size() >= kMaxCallDepth) {
            printLine("Batch files nested too deeply - CALL ignored");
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
            if (askYesNo("Terminate batch job (Y/N)? ", true, true)) {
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
