// COPY, with DOS's wording for each outcome. A copy is written beside its target and put in place
// only when complete, a read-only file is never replaced, a link is replaced itself, and no copy
// replaces a program in use. DOS has no execute permission, so copies keep the execute bits of
// their source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dos/wipe_guard.h"
#include "tools/command/command_table.h"
#include "tools/command/drives.h"
#include "tools/command/file_access.h"
#include "tools/command/keyboard.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace command {

namespace fs = std::filesystem;
namespace host = dos::host;

namespace {

constexpr char kEndOfText = 26;

std::string copiedCount(size_t n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%9zu file(s) copied", n);
    return buf;
}

// A source of COPY: its bytes, read whole or (in ASCII mode) up to the end-of-text mark.
struct Source {
    enum class From {
        File,      // a file on a drive
        Keyboard,  // CON
        Nothing,   // NUL
        Host,      // a file off the drives, by its host path (SYS's system files)
    } from = From::File;
    dos::Resolved entry;  // for a file on a drive
    fs::path host;        // for a host file
    std::string name;     // as listed
    bool ascii = false;

    // The name a copy of it gets in a folder.
    std::string leaf() const {
        switch (from) {
            case From::File:
                return entry.path.filename().string();
            case From::Host:
                return host.filename().string();
            default:
                return "CON";
        }
    }
};

host::Fd openSource(const Source& s) {
    switch (s.from) {
        case Source::From::File:
            return openForReading(s.entry);
        case Source::From::Keyboard:
            return host::Fd(::fcntl(keyboardFd(), F_DUPFD_CLOEXEC, 3));
        case Source::From::Nothing:
            return host::Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        case Source::From::Host:
            break;
    }
    host::Fd fd(::open(s.host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd.reset();
    }
    if (fd) {
        ::fcntl(fd.get(), F_SETFL, 0);
    }
    return fd;
}

// Appends one opened source to the target; false with DOS's message when it cannot.
bool appendSource(const Source& s, const host::Fd& in, int out, std::string& error) {
    if (!in) {
        error = host::lookupMessage(dos::Lookup::NotFound, s.name);
        return false;
    }
    // The keyboard is read as text: Ctrl-Z ends it.
    const bool ascii = s.ascii || s.from == Source::From::Keyboard;
    char buf[65536];
    for (;;) {
        if (ctrlCPressed()) {
            error.clear();
            return false;
        }
        ssize_t n = readUnlessCtrlC(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0) {
                error = std::string(msg::kReadError) + s.name;
                return false;
            }
            return true;
        }
        std::string_view chunk(buf, static_cast<size_t>(n));
        size_t end = ascii ? chunk.find(kEndOfText) : std::string_view::npos;
        if (!writeAll(out, chunk.substr(0, end))) {
            error = msg::kInsufficientDiskSpace;
            return false;
        }
        if (end != std::string_view::npos) {
            return true;
        }
    }
}

// A copy keeps its source's permission bits (execute included: DOS has no such bit) and is
// writable; from the keyboard or NUL it is a plain file.
mode_t copyMode(const host::Fd& from) {
    struct stat st {};
    if (!from || ::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0666 & ~mode_t{022};
    }
    return (st.st_mode & 0777) | S_IWUSR;
}

// Writes the sources, one after the other, into `target` (an existing or new entry). False with
// DOS's message when the target cannot be written; the old target then stays as it was.
bool writeCopy(const dos::Resolved& target, const std::vector<Source>& sources, bool endMark,
               std::string& error) {
    if (target.isDevice()) {
        host::Fd out;
        switch (target.device) {
            case dos::Device::Nul:
                out = host::Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
                break;
            case dos::Device::Con:
                out = host::Fd(::fcntl(screenFd(), F_DUPFD_CLOEXEC, 3));
                break;
            default:
                error = std::string(msg::kWriteFault) + "PRN";
                return false;
        }
        bool ok = static_cast<bool>(out);
        for (const Source& s : sources) {
            ok = ok && appendSource(s, openSource(s), out.get(), error);
        }
        return ok;
    }
    if (target.status == dos::Lookup::Found && target.kind != dos::Kind::File) {
        error = msg::kAccessDenied;
        return false;
    }
    // From here on the target is its held folder and its name there.
    auto place = host::placeOf(target);
    if (!place) {
        error = msg::kFileCreationError;
        return false;
    }
    // The running interpreter and the program's own executables stay what they are: replaced,
    // every later command of the machine would fail.
    if (dos::isProgramInUse(*place)) {
        error = msg::programInUse(upper(place->name), "not replaced");
        return false;
    }
    switch (host::writeTarget(*place)) {
        case host::WriteTarget::New:
        case host::WriteTarget::File:
            break;
        default:
            error = msg::kAccessDenied;
            return false;
    }
    host::Fd first = openSource(sources.front());
    if (!first) {
        error = host::lookupMessage(dos::Lookup::NotFound, sources.front().name);
        return false;
    }
    host::Replacement file(std::move(*place), copyMode(first));
    if (!file.ok()) {
        error = file.error() == EACCES ? msg::kAccessDenied : msg::kFileCreationError;
        return false;
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        host::Fd in = i == 0 ? std::move(first) : openSource(sources[i]);
        if (!appendSource(sources[i], in, file.fd(), error)) {
            return false;
        }
    }
    if (endMark && !file.write(std::string(1, kEndOfText))) {
        error = msg::kInsufficientDiskSpace;
        return false;
    }
    if (!file.commit()) {
        error = msg::kInsufficientDiskSpace;
        return false;
    }
    return true;
}

// True when a source is what the target names (both read through their links).
bool sameFile(const Source& s, const dos::Resolved& target) {
    if (s.from != Source::From::File || target.status != dos::Lookup::Found) {
        return false;
    }
    auto a = identityOf(s.entry), b = identityOf(target);
    return a && b && *a == *b;
}

// The words of COPY's command line, with + taken apart: "A+B", "A +B", "A + B" all join.
struct CopyLine {
    std::vector<std::pair<std::string, bool>> sources;  // name, ASCII mode
    std::string target;
    bool hasTarget = false;
    bool joined = false;  // more than one source named with +
    bool targetAscii = false;
    bool modeSet = false;  // /A or /B given
};

CopyLine parseCopy(const Command& cmd) {
    CopyLine line;
    bool ascii = false, asciiSet = false;
    std::vector<std::pair<std::string, bool>> names;  // name, ASCII mode
    bool joinNext = false;
    std::vector<bool> joinedToPrevious;
    for (const auto& a : cmd.args) {
        if (a.size() >= 2 && a[0] == '/') {
            char s = dos::upperChar(a[1]);
            if (s == 'A' || s == 'B') {
                ascii = s == 'A';
                asciiSet = true;
                if (!names.empty()) {
                    names.back().second = ascii;
                }
            }
            continue;
        }
        // Split the word at its + signs.
        size_t start = 0;
        for (size_t i = 0; i <= a.size(); ++i) {
            if (i < a.size() && a[i] != '+') {
                continue;
            }
            std::string piece = a.substr(start, i - start);
            if (!piece.empty()) {
                names.emplace_back(piece, asciiSet ? ascii : false);
                joinedToPrevious.push_back(joinNext);
                joinNext = false;
            }
            if (i < a.size()) {
                joinNext = true;
            }
            start = i + 1;
        }
    }
    // The sources run until a name that no + joins to them; the next one is the target.
    size_t n = 0;
    if (!names.empty()) {
        line.sources.push_back(names[0]);
        n = 1;
        while (n < names.size() && joinedToPrevious[n]) {
            line.sources.push_back(names[n]);
            ++n;
        }
    }
    line.joined = line.sources.size() > 1;
    line.modeSet = asciiSet;
    if (n < names.size()) {
        line.target = names[n].first;
        line.hasTarget = true;
        line.targetAscii = names[n].second;
    }
    return line;
}

// The sources of a COPY line, each name expanded: a folder gives its files, CON the keyboard,
// NUL nothing (alone onto one file it makes that file empty). `listNames` is set when DOS shows
// each source's name as it copies. nullopt after DOS's message: a bad name, an unreadable device,
// or nothing found.
std::optional<std::vector<Source>> copySources(const CopyLine& line, bool& listNames) {
    for (const auto& [name, ascii] : line.sources) {
        dos::Resolved r = dos::resolve(name);
        if (reportBadName(name, r)) {
            return std::nullopt;
        }
    }
    std::vector<Source> sources;
    listNames = line.joined;
    for (const auto& [name, ascii] : line.sources) {
        dos::Resolved r = dos::resolve(name);
        if (r.isDevice()) {
            if (r.device == dos::Device::Con) {
                Source keys;
                keys.from = Source::From::Keyboard;
                keys.name = "CON";
                keys.ascii = true;
                sources.push_back(keys);
            } else if (r.device == dos::Device::Nul) {
                const bool oneFile = line.hasTarget && !line.target.empty() &&
                                     !dos::hasWildcards(dos::lastPart(line.target)) &&
                                     line.target.back() != '\\' && line.target.back() != '/' &&
                                     !dos::resolve(line.target).isFolder();
                if (oneFile && line.sources.size() == 1) {
                    Source nothing;
                    nothing.from = Source::From::Nothing;
                    nothing.name = "NUL";
                    sources.push_back(nothing);
                }
            } else {
                printLine(std::string(msg::kReadFault) + dos::deviceName(name));
                return std::nullopt;
            }
            continue;
        }
        const bool wild = dos::hasWildcards(name);
        listNames = listNames || wild;
        dos::Expansion e = expandFiles(r.isFolder() && !wild ? name + "\\*.*" : name);
        listNames = listNames || (r.isFolder() && !wild);
        const std::string prefix = r.isFolder() && !wild ? name + "\\" : dos::folderPart(name);
        for (const auto& f : e.files) {
            Source file;
            file.entry = fileIn(e.folder, f);
            file.name = upper(prefix + f.filename().string());
            file.ascii = ascii;
            sources.push_back(std::move(file));
        }
    }
    if (sources.empty()) {
        printLine(host::lookupMessage(dos::Lookup::NotFound, line.sources.front().first));
        printLine(copiedCount(0));
        return std::nullopt;
    }
    return sources;
}

// Where a COPY line's sources go: a folder (each by its own name), the folder of a pattern (each
// renamed by it), a device, or one file (all of them joined); without a target, the current
// folder, or the first source when sources are joined. nullopt after DOS's message.
std::optional<dos::Resolved> copyDestination(const CopyLine& line, bool pattern) {
    const std::string& target = line.target;
    dos::Resolved dest;
    if (!line.hasTarget) {
        dest = dos::resolve(line.joined ? line.sources.front().first : ".");
    } else {
        dest = dos::resolve(target);
        if (reportBadName(target, dest)) {
            return std::nullopt;
        }
    }
    const bool namesFolder =
        line.hasTarget && !target.empty() && (target.back() == '\\' || target.back() == '/');
    if (pattern) {
        dos::Resolved folder = dos::resolve(
            dos::folderPart(target).empty() ? std::string(".") : dos::folderPart(target));
        if (!folder.isFolder()) {
            printLine(msg::kPathNotFound);
            printLine(copiedCount(0));
            return std::nullopt;
        }
        return folder;
    }
    if (dest.isFolder()) {
        return dest;
    }
    if (dest.isDevice() && dest.device != dos::Device::Nul && dest.device != dos::Device::Con) {
        printLine(std::string(msg::kWriteFault) + dos::deviceName(target));
        printLine(copiedCount(0));
        return std::nullopt;
    }
    if (namesFolder ||
        !(dest.isDevice() || dest.status == dos::Lookup::NotFound || dest.isFile())) {
        printLine(namesFolder    ? msg::kInvalidDirectory
                  : dest.found() ? msg::kAccessDenied
                                 : msg::kPathNotFound);
        printLine(copiedCount(0));
        return std::nullopt;
    }
    return dest;
}

// One target of a COPY with the sources it gets.
struct CopyStep {
    dos::Resolved to;
    std::vector<Source> from;
};

// Each target with its sources. Files joined into one are text unless /B says otherwise, as DOS
// has it: each ends at its end-of-text mark, and the result gets one (`endMark`).
std::vector<CopyStep> copyPlan(const CopyLine& line, const dos::Resolved& dest, bool pattern,
                               bool listNames, std::vector<Source> sources, bool& endMark) {
    const bool oneFile = !pattern && !dest.isFolder();
    const bool combining = line.joined || (oneFile && listNames);
    endMark = combining && (line.modeSet ? line.targetAscii : true);
    if (combining && !line.modeSet) {
        for (Source& s : sources) {
            s.ascii = true;
        }
    }
    std::vector<CopyStep> plan;
    if (oneFile || (dest.isFolder() && line.joined)) {
        const dos::Resolved to =
            dest.isFolder() ? dos::inFolder(dest, sources.front().leaf()) : dest;
        plan.push_back({to, std::move(sources)});
        return plan;
    }
    for (const Source& s : sources) {
        const std::string leaf = s.leaf();
        plan.push_back(
            {dos::inFolder(dest,
                           pattern ? dos::applyPattern(dos::lastPart(line.target), leaf) : leaf),
             {s}});
    }
    return plan;
}

// The sources of a step that can be copied. Joined onto its own first source, the target starts
// as that file; a later source that is the target itself was lost before the copy, as DOS says.
// `refused` is set when the one source is the target.
std::vector<Source> sourcesApartFromTarget(const CopyStep& step, bool& refused) {
    const std::vector<Source>& from = step.from;
    std::vector<Source> parts;
    for (size_t i = 0; i < from.size(); ++i) {
        if (sameFile(from[i], step.to)) {
            if (i == 0 && from.size() > 1) {
                parts.push_back(from[i]);
                continue;
            }
            if (from.size() > 1) {
                printLine(msg::kDestinationLost);
                continue;
            }
            printLine(msg::kCopiedOntoItself);
            refused = true;
            continue;
        }
        parts.push_back(from[i]);
    }
    return parts;
}

int cmdCopy(Interpreter&, const Command& cmd) {
    const CopyLine line = parseCopy(cmd);
    if (line.sources.empty()) {
        printLine(msg::kRequiredParameterMissing);
        return 1;
    }
    bool listNames = false;
    std::optional<std::vector<Source>> sources = copySources(line, listNames);
    if (!sources) {
        return 1;
    }
    const bool pattern = line.hasTarget && dos::hasWildcards(dos::lastPart(line.target));
    const std::optional<dos::Resolved> dest = copyDestination(line, pattern);
    if (!dest) {
        return 1;
    }
    bool endMark = false;
    const std::vector<CopyStep> plan =
        copyPlan(line, *dest, pattern, listNames, std::move(*sources), endMark);

    size_t copied = 0;
    int result = 0;
    for (const CopyStep& step : plan) {
        bool refused = false;
        const std::vector<Source> parts = sourcesApartFromTarget(step, refused);
        if (refused) {
            result = 1;
        }
        if (parts.empty()) {
            continue;
        }
        if (listNames) {
            for (const Source& s : parts) {
                printLine(s.name);
            }
        }
        if (step.to.status == dos::Lookup::BadName) {
            printLine(msg::kFileCreationError);
            result = 1;
            continue;
        }
        std::string error;
        if (!writeCopy(step.to, parts, endMark && !step.to.isDevice(), error)) {
            if (!error.empty()) {
                printLine(error);
            }
            result = 1;
            if (ctrlCPressed()) {
                break;
            }
            continue;
        }
        ++copied;
    }
    printLine(copiedCount(copied));
    return result;
}

}  // namespace

// The commands of this family, in the interpreter's table. /A and /B are read in place by the
// handler, as each applies to the name before it.
std::span<const InternalCommand> copyCommands() {
    static constexpr InternalCommand kCommands[] = {
        {.name = "COPY", .run = cmdCopy},
    };
    return kCommands;
}

}  // namespace command
