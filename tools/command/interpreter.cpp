// Running one command line: the table of internal commands, redirections applied to the
// interpreter's own standard handles (so internal and external commands are redirected alike),
// pipes through a temporary file as DOS does them, and the prompt loop.
#include "tools/command/interpreter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/names.h"
#include "dos/settings.h"
#include "dos/text_file.h"
#include "tools/command/internal_commands.h"

namespace command {

namespace {

// Sized by its entries, so a command added here can never leave an empty slot behind.
constexpr InternalCommand kInternal[] = {
    {"ATTRIB", cmdAttrib},   {"CALL", cmdCall, true}, {"CD", cmdCd},     {"CHDIR", cmdCd},
    {"CLS", cmdCls},         {"COPY", cmdCopy},       {"DEL", cmdDel},   {"DELTREE", cmdDeltree},
    {"DIR", cmdDir},         {"ECHO", cmdEcho},       {"ERASE", cmdDel}, {"EXIT", cmdExit},
    {"GOTO", cmdGoto, true}, {"IF", cmdIf, true},     {"MD", cmdMd},     {"MKDIR", cmdMd},
    {"PATH", cmdPath},       {"PAUSE", cmdPause},     {"RD", cmdRd},     {"REM", cmdRem, true},
    {"REN", cmdRename},      {"RENAME", cmdRename},   {"RMDIR", cmdRd},  {"SET", cmdSet},
    {"SYS", cmdSys},         {"TYPE", cmdType},       {"VER", cmdVer},
};

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // output gone (closed pipe, full disk): nothing left to tell it to
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

bool isNulDevice(std::string_view name) {
    std::string u = upper(name);
    return u == "NUL" || u == "NUL:" || u == "\\DEV\\NUL";
}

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

// Opens a redirection target; -1 after printing the DOS message when it cannot be opened.
int openTarget(const Interpreter& in, const Redirect& r) {
    if (isNulDevice(r.target)) {
        return ::open("/dev/null", (r.kind == Redirect::Input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    }
    if (reportBadDrive(r.target)) {
        return -1;
    }
    dos::Resolved where = dos::resolve(in.fullName(r.target));
    if (r.kind == Redirect::Input) {
        int fd = where.status == dos::Lookup::Found
                     ? ::open(where.path.c_str(), O_RDONLY | O_CLOEXEC)
                     : -1;
        if (fd < 0) {
            printLine("File not found");
        }
        return fd;
    }
    int fd = -1;
    if (where.status == dos::Lookup::Found || where.status == dos::Lookup::NotFound) {
        int flags =
            O_WRONLY | O_CREAT | O_CLOEXEC | (r.kind == Redirect::Append ? O_APPEND : O_TRUNC);
        fd = ::open(where.path.c_str(), flags, 0666);
    }
    if (fd < 0) {
        printLine(where.status == dos::Lookup::Found && errno == EACCES ? "Access denied"
                                                                        : "File creation error");
    }
    return fd;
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

void print(std::string_view text) {
    writeAll(1, text);
}

void printLine(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    writeAll(1, line);
}

const InternalCommand* findInternal(std::string_view upperName) {
    for (const auto& c : kInternal) {
        if (upperName == c.name) {
            return &c;
        }
    }
    return nullptr;
}

bool reportBadDrive(std::string_view dosName) {
    dos::DosPathParts parts = dos::splitDosPath(dosName);
    if (parts.drive == 0 || dos::activeSettings().drives[static_cast<size_t>(parts.drive - 'A')]) {
        return false;
    }
    if (parts.drive == 'A' || parts.drive == 'B') {
        printLine(std::string("Not ready reading drive ") + parts.drive);
    } else {
        printLine("Invalid drive specification");
    }
    return true;
}

std::string Interpreter::prompt() const {
    return currentFolder(drive_) + ">";
}

int Interpreter::runLine(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '@')) {
        ++i;
    }
    return runExpanded(
        expandVariables(line.substr(i), batch != nullptr ? &batch->params : nullptr));
}

int Interpreter::runExpanded(std::string_view line) {
    try {
        auto [first, rest] = splitFirstWord(line);
        if (first.empty() || first[0] == ':') {
            return status;
        }
        const InternalCommand* whole = findInternal(upper(first));
        if (whole != nullptr && whole->wholeLine) {
            Command cmd{upper(first), rest, splitWords(rest)};
            status = whole->run(*this, cmd);
            return status;
        }
        std::vector<Segment> segments = splitPipeline(line);
        int in = -1;
        for (size_t s = 0; s < segments.size() && !exitRequested; ++s) {
            int out = s + 1 < segments.size() ? pipeFile() : -1;
            status = runSegment(segments[s], in, out);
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
        status = 1;
    } catch (const std::exception& e) {
        printLine(std::string("General failure (") + e.what() + ")");
        status = 1;
    }
    return status;
}

int Interpreter::runSegment(const Segment& segment, int inFd, int outFd) {
    std::vector<int> opened;
    int in = inFd, out = outFd;
    for (const Redirect& r : segment.redirects) {
        int fd = openTarget(*this, r);
        if (fd < 0) {
            for (int o : opened) {
                ::close(o);
            }
            return 1;
        }
        opened.push_back(fd);
        (r.kind == Redirect::Input ? in : out) = fd;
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
    for (int o : opened) {
        ::close(o);
    }
    return result;
}

int Interpreter::runCommand(std::string_view text) {
    auto [first, rest] = splitFirstWord(text);
    if (first.empty()) {
        return status;
    }
    std::vector<std::string> firstWords = splitWords(first);
    Command cmd{firstWords.empty() ? std::string() : firstWords[0], rest, {}};
    std::string name = upper(cmd.word);
    if (name.size() == 2 && name[1] == ':' && name[0] >= 'A' && name[0] <= 'Z') {
        return changeDrive(*this, name[0]);
    }
    const InternalCommand* internal = findInternal(name);
    if (internal == nullptr) {
        // DOS reads ECHO.  CD..  CD\X  as the command followed by its argument.
        size_t cut = name.find_first_of("./\\");
        if (cut != std::string::npos && cut > 0) {
            internal = findInternal(name.substr(0, cut));
            if (internal != nullptr) {
                cmd.rest = first.substr(cut) + rest;
                cmd.word = name.substr(0, cut);
            }
        }
    }
    cmd.args = splitWords(cmd.rest);
    if (internal != nullptr) {
        return internal->run(*this, cmd);
    }
    return runExternal(*this, cmd);
}

int Interpreter::runInteractive() {
    while (!exitRequested) {
        print(prompt());
        std::string line;
        char c;
        ssize_t n;
        while ((n = ::read(0, &c, 1)) == 1 && c != '\n') {
            line += c;
        }
        if (n == 1 || !line.empty()) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            runLine(line);
        }
        if (n != 1) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            printLine();
            break;
        }
    }
    return status;
}

}  // namespace command
