// ERASE/DEL, COPY, RENAME/REN, DELTREE and ATTRIB: the file commands, with DOS's wording for each
// outcome. No command loses data it was not asked to destroy: a copy is written beside its target
// and put in place only when complete, a read-only file is never replaced, a link is acted on
// itself, no wipe reaches a folder the wipe guard keeps (dos/wipe_guard.h) or a drive's current
// folder, and no copy replaces a program in use.
// DOS has no execute permission, so copies keep the execute bits of their source.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tools/command/command_table.h"

namespace command {

namespace fs = std::filesystem;
namespace host = dos::host;

namespace {

constexpr char kEndOfText = 26;

std::vector<std::string> nonSwitches(const Command& cmd) {
    std::vector<std::string> out;
    for (const auto& a : cmd.args) {
        if (a.empty() || a[0] != '/') {
            out.push_back(a);
        }
    }
    return out;
}

bool hasSwitch(const Command& cmd, char letter) {
    for (const auto& a : cmd.args) {
        if (a.size() == 2 && a[0] == '/' && dos::upperChar(a[1]) == letter) {
            return true;
        }
    }
    return false;
}

// Sets an entry's permission bits in its held folder, never through a link: where the system
// cannot refuse the link itself, the entry is opened without following one and changed by handle.
bool changeMode(const host::Place& p, mode_t mode) {
    if (::fchmodat(p.folder.get(), p.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOTSUP) {
        return false;
    }
    for (int access : {O_RDONLY, O_WRONLY}) {
        host::Fd f = host::openEntry(p, access | O_NONBLOCK | O_NOCTTY);
        if (f) {
            return ::fchmod(f.get(), mode) == 0;
        }
    }
    return false;
}

// A file with a second hard link shares its attributes with that link, which may lie outside the
// drive: the entry is made a file of its own (same text, same times) with the new mode instead.
bool changeOwnMode(const host::Place& p, mode_t mode) {
    host::Fd old = host::openEntry(p, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (!old || ::fstat(old.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    ::fcntl(old.get(), F_SETFL, 0);
    auto target = host::placeIn(p.folder.get(), p.name);
    if (!target) {
        return false;
    }
    host::Replacement copy(std::move(*target), mode);
    if (!copy.ok() || !host::copyInto(old.get(), copy)) {
        return false;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(copy.fd(), times);
    return copy.commit();
}

// The files a name with wildcards stands for, less the replacements of a redirection still being
// written (DEL *.* > LOG.TXT must not take LOG.TXT's new text for a file of the folder).
dos::Expansion expandFiles(const std::string& name) {
    dos::Expansion e = dos::expand(name);
    std::erase_if(e.files,
                  [](const fs::path& f) { return host::isReplacementName(f.filename().string()); });
    return e;
}

std::string copiedCount(size_t n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%9zu file(s) copied", n);
    return buf;
}

// True when the pattern names every file of a folder (*.*, ????????.???, *).
bool namesEveryFile(std::string_view pattern) {
    size_t dot = pattern.rfind('.');
    std::string_view base = pattern.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? "*" : pattern.substr(dot + 1);
    auto allWild = [](std::string_view s, bool needStar) {
        bool star = false;
        for (char c : s) {
            if (c != '*' && c != '?') {
                return false;
            }
            star = star || c == '*';
        }
        return !s.empty() && (star || !needStar);
    };
    return allWild(base, false) && allWild(ext, false) &&
           (base.find('*') != std::string_view::npos || base.size() >= 8) &&
           (ext.find('*') != std::string_view::npos || ext.size() >= 3);
}

// Prints on the screen, whatever the output goes to, why a folder is not wiped; true when it
// may not be. `drive` is the drive the wipe was asked for.
bool refuseWipe(const fs::path& folder, std::string_view shown, char drive) {
    const dos::WipeGuard why = dos::wipeGuard(folder, drive);
    if (why == dos::WipeGuard::None) {
        return false;
    }
    printScreen(dos::wipeRefusal(why, shown));
    return true;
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
                error = "Read error - " + s.name;
                return false;
            }
            return true;
        }
        std::string_view chunk(buf, static_cast<size_t>(n));
        size_t end = ascii ? chunk.find(kEndOfText) : std::string_view::npos;
        if (!writeAll(out, chunk.substr(0, end))) {
            error = "Insufficient disk space";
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
                error = "Write fault error writing device PRN";
                return false;
        }
        bool ok = static_cast<bool>(out);
        for (const Source& s : sources) {
            ok = ok && appendSource(s, openSource(s), out.get(), error);
        }
        return ok;
    }
    if (target.status == dos::Lookup::Found && target.kind != dos::Kind::File) {
        error = "Access denied";
        return false;
    }
    // From here on the target is its held folder and its name there.
    auto place = host::placeOf(target);
    if (!place) {
        error = "File creation error";
        return false;
    }
    // The running interpreter and the program's own executables stay what they are: replaced,
    // every later command of the machine would fail.
    if (dos::isProgramInUse(*place)) {
        error = "Access denied - " + upper(place->name) + " is a program in use; not replaced";
        return false;
    }
    switch (host::writeTarget(*place)) {
        case host::WriteTarget::New:
        case host::WriteTarget::File:
            break;
        default:
            error = "Access denied";
            return false;
    }
    host::Fd first = openSource(sources.front());
    if (!first) {
        error = host::lookupMessage(dos::Lookup::NotFound, sources.front().name);
        return false;
    }
    host::Replacement file(std::move(*place), copyMode(first));
    if (!file.ok()) {
        error = file.error() == EACCES ? "Access denied" : "File creation error";
        return false;
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        host::Fd in = i == 0 ? std::move(first) : openSource(sources[i]);
        if (!appendSource(sources[i], in, file.fd(), error)) {
            return false;
        }
    }
    if (endMark && !file.write(std::string(1, kEndOfText))) {
        error = "Insufficient disk space";
        return false;
    }
    if (!file.commit()) {
        error = "Insufficient disk space";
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

int cmdDel(Interpreter&, const Command& cmd) {
    auto names = nonSwitches(cmd);
    if (names.empty()) {
        printLine("Required parameter missing");
        return 1;
    }
    const std::string& name = names[0];
    dos::Resolved r = dos::resolve(name);
    if (reportBadName(name, r)) {
        return 1;
    }
    // Naming a folder means every file in it, as DOS has it.
    const bool folder = r.isFolder() && !dos::hasWildcards(name);
    dos::Expansion e = expandFiles(folder ? name + "\\*.*" : name);
    if (folder || namesEveryFile(dos::lastPart(name))) {
        if (e.folder.isFolder() && refuseWipe(e.folder.folder, name, e.folder.drive)) {
            return 1;
        }
        if (!e.files.empty()) {
            printLine("All files in directory will be deleted!");
            if (!askYesNo("Are you sure (Y/N)?", true)) {
                return 1;
            }
        }
    }
    if (e.files.empty()) {
        printLine("File not found");
        return 1;
    }
    int result = 0;
    for (const auto& f : e.files) {
        // The entry goes from its held folder; a link goes itself, a read-only file stays.
        auto place = host::placeOf(fileIn(e.folder, f));
        struct stat st {};
        if (!place || !host::statEntry(*place, st) || host::readOnly(st) ||
            !host::removeFile(*place)) {
            printLine("Access denied");
            result = 1;
        }
    }
    return result;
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
                printLine("Read fault error reading device " + dos::deviceName(name));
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
            printLine("Path not found");
            printLine(copiedCount(0));
            return std::nullopt;
        }
        return folder;
    }
    if (dest.isFolder()) {
        return dest;
    }
    if (dest.isDevice() && dest.device != dos::Device::Nul && dest.device != dos::Device::Con) {
        printLine("Write fault error writing device " + dos::deviceName(target));
        printLine(copiedCount(0));
        return std::nullopt;
    }
    if (namesFolder ||
        !(dest.isDevice() || dest.status == dos::Lookup::NotFound || dest.isFile())) {
        printLine(namesFolder    ? "Invalid directory"
                  : dest.found() ? "Access denied"
                                 : "Path not found");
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
                printLine("Content of destination lost before copy");
                continue;
            }
            printLine("File cannot be copied onto itself");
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
        printLine("Required parameter missing");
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
            printLine("File creation error");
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

int cmdRename(Interpreter&, const Command& cmd) {
    auto names = nonSwitches(cmd);
    if (names.size() < 2) {
        printLine("Required parameter missing");
        return 1;
    }
    const std::string &oldName = names[0], &newName = names[1];
    dos::Resolved r = dos::resolve(oldName);
    if (reportBadName(oldName, r)) {
        return 1;
    }
    if (newName.empty() || newName.find_first_of("\\/:") != std::string::npos) {
        printLine("Invalid parameter");
        return 1;
    }
    std::vector<dos::Resolved> items;
    if (dos::hasWildcards(dos::lastPart(oldName))) {
        std::string folderName = dos::folderPart(oldName);
        dos::Resolved folder = dos::resolve(folderName.empty() ? std::string(".") : folderName);
        for (auto& entry : dos::entriesOf(folder, dos::lastPart(oldName))) {
            if (entry.kind == dos::Kind::File &&
                !host::isReplacementName(entry.path.filename().string())) {
                items.push_back(std::move(entry));
            }
        }
    } else if (r.found()) {
        items.push_back(r);
    }
    if (items.empty()) {
        printLine("Duplicate file name or file not found");
        return 1;
    }
    int result = 0;
    for (const dos::Resolved& item : items) {
        // A drive's root, a current folder or a folder above one, or what holds the working
        // folder, keeps its name.
        if (item.isFolder() && (item.isRoot() || dos::holdsCurrentFolder(item.folder) ||
                                dos::wipeGuard(item.folder) != dos::WipeGuard::None)) {
            printLine("Access denied");
            result = 1;
            continue;
        }
        auto from = host::placeOf(item);
        struct stat own {};
        if (!from || !host::statEntry(*from, own)) {
            printLine("Duplicate file name or file not found");
            result = 1;
            continue;
        }
        const std::string to =
            dos::hasWildcards(newName) ? dos::applyPattern(newName, from->name) : newName;
        auto dest = to.find('\0') == std::string::npos ? host::placeIn(from->folder.get(), to)
                                                       : std::nullopt;
        // A device name would make a file no DOS name can reach again. A name differing only in
        // case from the entry itself is a rename of its spelling; any other entry of that name,
        // in whatever case, is a duplicate.
        bool taken = !dest || dos::deviceOf(to) != dos::Device::None;
        bool exact = false;
        for (const auto& variant : host::caseVariants(from->folder.get(), to)) {
            struct stat st {};
            auto v = host::placeIn(from->folder.get(), variant);
            const bool self =
                v && host::statEntry(*v, st) && st.st_dev == own.st_dev && st.st_ino == own.st_ino;
            taken = taken || !self;
            exact = exact || variant == to;
        }
        if (taken) {
            printLine("Duplicate file name or file not found");
            result = 1;
            continue;
        }
        // Only the entry itself may stand at the new name (a file system that ignores case):
        // then the rename goes over it; otherwise nothing there is ever replaced.
        const bool ok =
            exact ? host::renameOver(*from, *dest) : host::renameNoReplace(*from, *dest);
        if (!ok) {
            printLine(errno == EEXIST ? "Duplicate file name or file not found" : "Access denied");
            result = 1;
        }
    }
    return result;
}

// One wipe: where it started, and the folders it empties but keeps or never enters.
bool listed(const std::vector<dos::FolderId>& ids, const struct stat& st) {
    return std::find(ids.begin(), ids.end(), dos::FolderId{st.st_dev, st.st_ino}) != ids.end();
}

// DELTREE's rules for the walk: no guarded folder is entered and no mount point crossed, each
// refusal on the screen; current folders are emptied but stay; Ctrl-C stops it.
class Wipe : public host::TreeRemoval {
  public:
    std::vector<dos::FolderId> kept;     // current folders and the folders above them
    std::vector<dos::FolderId> guarded;  // folders no wipe enters (see wipe_guard.h)
    bool refused = false;                // a refusal was shown

    bool mayEnter(int, const struct stat& st, const std::string& shown) override {
        if (listed(guarded, st)) {
            printScreen(dos::wipeRefusal(dos::WipeGuard::WorkingFolder, shown));
            refused = true;
            return false;
        }
        return true;
    }
    void leftMount(const std::string& shown) override {
        printScreen(dos::wipeRefusal(dos::WipeGuard::MountPoint, shown));
        refused = true;
    }
    bool keep(const struct stat& st) override { return listed(kept, st); }
    bool stopped() override { return ctrlCPressed(); }
};

// Every current folder of a drive, and every folder above one: a wipe empties those and keeps
// them, as DOS never removes them.
std::vector<dos::FolderId> keptFolders() {
    std::vector<fs::path> current;
    for (char d = 'A'; d <= 'Z'; ++d) {
        if (dos::driveRoot(d)) {
            current.push_back(dos::currentFolderOf(d));
        }
    }
    std::error_code ec;
    current.push_back(fs::current_path(ec));
    std::vector<dos::FolderId> ids;
    for (const fs::path& c : current) {
        for (fs::path p = c; !p.empty(); p = p.parent_path()) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0) {
                ids.push_back({st.st_dev, st.st_ino});
            }
            if (p == p.root_path()) {
                break;
            }
        }
    }
    return ids;
}

int cmdDeltree(Interpreter&, const Command& cmd) {
    auto names = nonSwitches(cmd);
    if (names.empty()) {
        printLine("Required parameter missing");
        return 1;
    }
    bool yes = hasSwitch(cmd, 'Y');
    int result = 0;
    for (const auto& name : names) {
        dos::Resolved r = dos::resolve(name);
        if (reportBadName(name, r)) {
            result = 1;
            continue;
        }
        std::string last = dos::lastPart(name);
        std::vector<std::pair<dos::Resolved, std::string>> items;  // entry, name shown
        if (dos::hasWildcards(last) || r.isRoot()) {
            // A drive's root means everything in it; the root itself stays.
            std::string prefix =
                r.isRoot() ? dosFolderName(r.drive, r.folder) : dos::folderPart(name);
            if (r.isRoot() && !prefix.empty() && prefix.back() != '\\') {
                prefix += '\\';
            }
            dos::Resolved folder =
                r.isRoot() ? r : dos::resolve(prefix.empty() ? std::string(".") : prefix);
            if (folder.isFolder() &&
                refuseWipe(folder.folder, r.isRoot() ? prefix : name, folder.drive)) {
                result = 1;
                continue;
            }
            for (auto& entry : dos::entriesOf(folder, r.isRoot() ? "*" : last)) {
                std::string shown = prefix + upper(entry.path.filename().string());
                items.emplace_back(std::move(entry), shown);
            }
        } else if (r.found() && r.kind != dos::Kind::Device) {
            items.emplace_back(r, name);
        }
        for (const auto& [item, shown] : items) {
            std::error_code ec;
            const bool dir = fs::is_directory(fs::symlink_status(item.path, ec));
            if (dir && refuseWipe(item.path, shown, item.drive)) {
                result = 1;
                continue;
            }
            if (!yes && !askYesNo(dir ? "Delete directory \"" + shown +
                                            "\" and all its subdirectories? [yn] "
                                      : "Delete file \"" + shown + "\"? [yn] ",
                                  false)) {
                continue;
            }
            printLine("Deleting " + shown + "...");
            // The wipe starts in the folder that holds the entry, held beneath its drive from here
            // on.
            Wipe wipe;
            bool removed = false;
            if (auto place = host::placeOf(item)) {
                wipe.kept = keptFolders();
                wipe.guarded = dos::guardedFolders(item.drive);
                removed = host::removeTree(place->folder.get(), place->name, wipe, shown);
            }
            if (!removed) {
                if (ctrlCPressed()) {
                    return 1;
                }
                if (!wipe.refused && !dos::holdsCurrentFolder(item.path)) {
                    printLine("Access denied");
                }
                result = 1;
            }
        }
    }
    return result;
}

int cmdAttrib(Interpreter&, const Command& cmd) {
    int makeReadOnly = 0;  // +1 for +R, -1 for -R
    std::vector<std::string> names;
    for (const auto& a : cmd.args) {
        if (a.size() == 2 && (a[0] == '+' || a[0] == '-')) {
            char what = dos::upperChar(a[1]);
            if (what == 'R') {
                makeReadOnly = a[0] == '+' ? 1 : -1;
            } else if (what != 'H' && what != 'S' && what != 'A') {
                printLine("Invalid switch - " + a);
                return 1;
            }
        } else if (a.empty() || a[0] != '/') {
            names.push_back(a);
        }
    }
    if (names.empty()) {
        names.push_back("*.*");
    }
    int result = 0;
    for (const auto& name : names) {
        dos::Resolved r = dos::resolve(name);
        if (reportBadName(name, r)) {
            result = 1;
            continue;
        }
        dos::Expansion e = expandFiles(name);
        if (e.files.empty()) {
            printLine(host::lookupMessage(dos::Lookup::NotFound, name));
            result = 1;
            continue;
        }
        for (const auto& f : e.files) {
            auto place = host::placeOf(fileIn(e.folder, f));
            struct stat own {
            }, st{};
            if (!place || !host::statEntry(*place, own)) {
                continue;
            }
            if (makeReadOnly != 0) {
                // An attribute is the entry's own; a link's target is never changed through it.
                mode_t mode =
                    makeReadOnly > 0 ? (own.st_mode & ~mode_t{0222}) : (own.st_mode | S_IWUSR);
                const bool shared = S_ISREG(own.st_mode) && own.st_nlink > 1;
                if (S_ISLNK(own.st_mode) || !(shared ? changeOwnMode(*place, mode & 0777)
                                                     : changeMode(*place, mode & 07777))) {
                    printLine("Access denied - " + f.filename().string());
                    result = 1;
                }
                continue;
            }
            // The listing shows what the name reads, through a link.
            if (::fstatat(place->folder.get(), place->name.c_str(), &st, 0) != 0) {
                continue;
            }
            std::string line(11, ' ');
            if (host::readOnly(st)) {
                line[5] = 'R';
            }
            auto dosName = dos::toDosPath(f);
            printLine(line + (dosName ? *dosName : upper(f.filename().string())));
        }
    }
    return result;
}

}  // namespace

// The commands of this family, in the interpreter's table.
std::span<const InternalCommand> fileCommands() {
    static constexpr InternalCommand kCommands[] = {
        {"ATTRIB", cmdAttrib}, {"COPY", cmdCopy},  {"DEL", cmdDel},       {"DELTREE", cmdDeltree},
        {"ERASE", cmdDel},     {"REN", cmdRename}, {"RENAME", cmdRename},
    };
    return kCommands;
}

}  // namespace command
