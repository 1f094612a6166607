// Finding and starting programs. A program is looked for in the current folder, then in the DOS
// folders of PATH (host paths in PATH are passed over, so Linux commands stay out of reach), as
// NAME.COM, NAME.EXE, NAME.BAT. A Linux executable is started directly (posix_spawn, through the
// host-file layer), never through a shell, with the DOS environment; a .BAT file is run by this
// interpreter. ERRORLEVEL is the program's exit code.
#include "tools/command/external.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "tools/command/drives.h"
#include "tools/command/file_access.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace command {

namespace fs = std::filesystem;

namespace {

enum class Kind { Program, Batch, Other };

// What a found file is, by its name and its first bytes, read through the held handle `fd`.
Kind kindOf(const dos::Resolved& r, int fd) {
    if (sameName(r.path.extension().string(), ".BAT")) {
        return Kind::Batch;
    }
    char head[4] = {};
    const ssize_t n = fd >= 0 ? ::pread(fd, head, sizeof head, 0) : -1;
    if ((n == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
        (n >= 2 && head[0] == '#' && head[1] == '!')) {
        return Kind::Program;
    }
    return Kind::Other;
}

// Looks for the program in one DOS folder ("" for the current folder).
std::optional<dos::Resolved> findIn(const std::string& folder, const std::string& name) {
    std::vector<std::string> candidates;
    if (name.find('.') != std::string::npos) {
        candidates.push_back(name);
    } else {
        for (const char* ext : {".COM", ".EXE", ".BAT"}) {
            candidates.push_back(name + ext);
        }
    }
    std::error_code ec;
    for (const auto& c : candidates) {
        const bool joined = folder.empty() || folder.back() == ':' || folder.back() == '\\';
        std::string dosName = joined ? folder + c : folder + "\\" + c;
        dos::Resolved r = dos::resolve(dosName);
        if (r.isFile()) {
            return r;
        }
    }
    return std::nullopt;
}

std::optional<dos::Resolved> findProgram(const Interpreter& in, const std::string& word) {
    size_t sep = word.find_last_of("\\/:");
    if (sep != std::string::npos) {
        return findIn(word.substr(0, sep + 1), word.substr(sep + 1));
    }
    if (auto here = findIn("", word)) {
        return here;
    }
    const std::string path = in.variable("PATH");
    std::string_view entries = path;
    while (!entries.empty()) {
        size_t semi = entries.find(';');
        std::string entry(entries.substr(0, semi));
        entries = semi == std::string_view::npos ? std::string_view{} : entries.substr(semi + 1);
        size_t b = entry.find_first_not_of(' ');
        entry = b == std::string::npos ? std::string() : entry.substr(b);
        while (!entry.empty() && entry.back() == ' ') {
            entry.pop_back();
        }
        if (entry.empty() || entry[0] == '/') {
            continue;
        }
        dos::DosPathParts parts = dos::splitDosPath(entry);
        if (parts.drive != 0 && !dos::driveRoot(parts.drive)) {
            continue;
        }
        if (auto found = findIn(entry, word)) {
            return found;
        }
    }
    return std::nullopt;
}

// DOS runs a program by its name, whatever its attributes; a Linux program taken off a floppy
// image (mcopy) has lost its execute bit on the way. Such a file still runs, and keeps its mode:
// the host-file layer starts it from a sealed copy in memory. A drive whose file system does not
// let programs run (mounted noexec) keeps it unrunnable: the message says why. Empty when it may
// be started.
std::string mayRun(const dos::Resolved& program, int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::string(msg::kBadCommand);
    }
    const std::string name = upper(program.path.filename().string());
    struct statvfs fsInfo {};
    if (::fstatvfs(fd, &fsInfo) == 0 && (fsInfo.f_flag & ST_NOEXEC) != 0) {
        return msg::cannotRun(name);
    }
    return {};
}

// Starts the program from its held handle `fd`: the file that was checked is the one that runs.
int start(Interpreter& in, const dos::Resolved& program, int fd, const Command& cmd) {
    dos::host::Program p;
    p.path = program.path.string();
    p.file = fd;
    p.args = {cmd.word};
    p.args.insert(p.args.end(), cmd.args.begin(), cmd.args.end());
    for (const auto& a : p.args) {
        if (a.find('\0') != std::string::npos) {
            printLine(msg::kInvalidParameter);
            return 1;
        }
    }
    p.env = in.programEnvironment();
    // It starts in the current folder held for this line, never in a folder looked up by name.
    p.cwdFolder = dos::currentFolderHandle();
    // The program gets Ctrl-C as it would at a DOS prompt (the layer puts the signals back at
    // their defaults and empties the mask), whatever this process inherited. While it runs,
    // Ctrl-C is the program's alone, as under DOS: the interpreter waits until the program has
    // finished (the scanner still writes its report when stopped).
    struct sigaction ignore {
    }, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    const pid_t pid = dos::host::start(p);
    const int code = pid < 0 ? -1 : dos::host::wait(pid);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    if (pid < 0) {
        printScreen(errno == ENOMEM || errno == EAGAIN ? msg::kInsufficientMemory
                                                       : msg::kBadCommand);
        in.errorLevel = 1;
        return 1;
    }
    if (code == 128 + SIGINT) {
        // The program was stopped by Ctrl-C: so is what runs it (a batch file asks).
        std::raise(SIGINT);
    }
    in.errorLevel = code & 0xff;
    return code;
}

}  // namespace

int runExternal(Interpreter& in, const Command& cmd) {
    const bool call = in.calling;
    in.calling = false;
    if (reportBadDrive(cmd.word)) {
        return 1;
    }
    std::optional<dos::Resolved> program = findProgram(in, cmd.word);
    if (!program) {
        printScreen(msg::kBadCommand);
        return 1;
    }
    // One handle serves the look at the file, the check, and the start.
    dos::host::Fd held = openForReading(*program);
    switch (kindOf(*program, held.get())) {
        case Kind::Program:
            if (const std::string why = mayRun(*program, held.get()); !why.empty()) {
                printScreen(why);
                in.errorLevel = 1;
                return 1;
            }
            return start(in, *program, held.get(), cmd);
        case Kind::Batch: {
            std::vector<std::string> params{cmd.word};
            for (auto& p : splitRawWords(cmd.rest)) {
                params.push_back(std::move(p));
            }
            ::lseek(held.get(), 0, SEEK_SET);
            return in.startBatch(program->path, std::move(held), std::move(params), call);
        }
        case Kind::Other:
            break;
    }
    printScreen(msg::kBadCommand);
    return 1;
}

}  // namespace command
