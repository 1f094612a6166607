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

#include "tools/command/internal_commands.h"

namespace command {

namespace fs = std::filesystem;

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

std::string copiedCount(size_t n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%9zu file(s) copied", n);
    return buf;
}

bool isLink(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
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
    fs::path path;     // empty for the keyboard (CON)
    std::string name;  // as listed
    bool ascii = false;
};

// Appends one source to the open target; false with DOS's message when it cannot.
bool appendSource(const Source& s, int out, std::string& error) {
    int in = s.path.empty() ? ::dup(keyboardFd()) : ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = "File not found - " + s.name;
        return false;
    }
    // The keyboard is read as text: Ctrl-Z ends it.
    const bool ascii = s.ascii || s.path.empty();
    bool ok = true;
    char buf[65536];
    for (;;) {
        if (ctrlCPressed()) {
            ok = false;
            error.clear();
            break;
        }
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0) {
                ok = false;
                error = "Read error - " + s.name;
            }
            break;
        }
        std::string_view chunk(buf, static_cast<size_t>(n));
        size_t end = ascii ? chunk.find(kEndOfText) : std::string_view::npos;
        if (!writeAll(out, chunk.substr(0, end))) {
            ok = false;
            error = "Insufficient disk space";
            break;
        }
        if (end != std::string_view::npos) {
            break;
        }
    }
    ::close(in);
    return ok;
}

mode_t copyMode(const fs::path& from) {
    struct stat st {};
    if (from.empty() || ::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0666 & ~mode_t{022};  // the keyboard, NUL: a plain file
    }
    return (st.st_mode & 0777) | S_IWUSR;
}

// Writes the sources, one after the other, into `target` (an existing or new entry). False with
// DOS's message when the target cannot be written; the old target then stays as it was.
bool writeTarget(const dos::Resolved& target, const std::vector<Source>& sources, bool endMark,
                 std::string& error) {
    if (target.isDevice()) {
        int out = -1;
        switch (target.device) {
            case dos::Device::Nul:
                out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
                break;
            case dos::Device::Con:
                out = ::dup(screenFd());
                break;
            default:
                error = "Write fault error writing device PRN";
                return false;
        }
        bool ok = out >= 0;
        for (const Source& s : sources) {
            ok = ok && appendSource(s, out, error);
        }
        if (out >= 0) {
            ::close(out);
        }
        return ok;
    }
    if (target.status == dos::Lookup::Found && target.kind != dos::Kind::File) {
        error = "Access denied";
        return false;
    }
    if (target.isFile() && readOnly(target.path)) {
        error = "Access denied";
        return false;
    }
    // The running interpreter and the program's own executables stay what they are: replaced,
    // every later command of the machine would fail.
    if (target.found() && dos::isProgramInUse(target.path)) {
        error = "Access denied - " + upper(target.path.filename().string()) +
                " is a program in use; not replaced";
        return false;
    }
    Replacement file(target.path, copyMode(sources.front().path));
    if (!file.ok()) {
        error = errno == EACCES ? "Access denied" : "File creation error";
        return false;
    }
    for (const Source& s : sources) {
        if (!appendSource(s, file.fd(), error)) {
            return false;
        }
    }
    if (endMark && !writeAll(file.fd(), std::string(1, kEndOfText))) {
        error = "Insufficient disk space";
        return false;
    }
    if (!file.commit()) {
        error = "Insufficient disk space";
        return false;
    }
    return true;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && fs::exists(a, ec) && fs::exists(b, ec) &&
           fs::equivalent(a, b, ec);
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

}  // namespace

bool copyFile(const fs::path& from, const dos::Resolved& to, std::string& error) {
    return writeTarget(to, {Source{from, from.filename().string(), false}}, false, error);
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
    dos::Expansion e = dos::expand(folder ? name + "\\*.*" : name);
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
        if ((readOnly(f) && !isLink(f)) || ::unlink(f.c_str()) != 0) {
            printLine("Access denied");
            result = 1;
        }
    }
    return result;
}

int cmdCopy(Interpreter&, const Command& cmd) {
    CopyLine line = parseCopy(cmd);
    if (line.sources.empty()) {
        printLine("Required parameter missing");
        return 1;
    }
    for (const auto& [name, ascii] : line.sources) {
        dos::Resolved r = dos::resolve(name);
        if (reportBadName(name, r)) {
            return 1;
        }
    }
    // The sources, each name expanded.
    std::vector<Source> sources;
    bool listNames = line.joined;
    for (const auto& [name, ascii] : line.sources) {
        dos::Resolved r = dos::resolve(name);
        if (r.isDevice()) {
            if (r.device == dos::Device::Con) {
                sources.push_back(Source{{}, "CON", true});
            } else if (r.device == dos::Device::Nul) {
                // NUL gives nothing: alone onto one file it makes that file empty.
                const bool oneFile = line.hasTarget && !line.target.empty() &&
                                     !dos::hasWildcards(dos::lastPart(line.target)) &&
                                     line.target.back() != '\\' && line.target.back() != '/' &&
                                     !dos::resolve(line.target).isFolder();
                if (oneFile && line.sources.size() == 1) {
                    sources.push_back(Source{"/dev/null", "NUL", false});
                }
            } else {
                printLine("Read fault error reading device " + dos::deviceName(name));
                return 1;
            }
            continue;
        }
        const bool wild = dos::hasWildcards(name);
        listNames = listNames || wild;
        dos::Expansion e = dos::expand(r.isFolder() && !wild ? name + "\\*.*" : name);
        listNames = listNames || (r.isFolder() && !wild);
        const std::string prefix = r.isFolder() && !wild ? name + "\\" : dos::folderPart(name);
        for (const auto& f : e.files) {
            sources.push_back(Source{f, upper(prefix + f.filename().string()), ascii});
        }
    }
    if (sources.empty()) {
        printLine("File not found - " + line.sources.front().first);
        printLine(copiedCount(0));
        return 1;
    }

    // Where they go: a folder (each by its own name), a pattern (each renamed by it), a device,
    // or one file (all of them joined).
    dos::Resolved dest;
    const bool joinedOntoFirst = !line.hasTarget && line.joined;
    if (!line.hasTarget) {
        dest = dos::resolve(joinedOntoFirst ? line.sources.front().first : ".");
    } else {
        dest = dos::resolve(line.target);
        if (reportBadName(line.target, dest)) {
            return 1;
        }
    }
    const std::string& target = line.target;
    const bool namesFolder =
        line.hasTarget && !target.empty() && (target.back() == '\\' || target.back() == '/');
    const bool pattern = line.hasTarget && dos::hasWildcards(dos::lastPart(target));
    if (pattern) {
        dos::Resolved folder = dos::resolve(
            dos::folderPart(target).empty() ? std::string(".") : dos::folderPart(target));
        if (!folder.isFolder()) {
            printLine("Path not found");
            printLine(copiedCount(0));
            return 1;
        }
        dest = folder;
    } else if (dest.isFolder()) {
        // Into the folder, each file by its own name.
    } else if (dest.isDevice() && dest.device != dos::Device::Nul &&
               dest.device != dos::Device::Con) {
        printLine("Write fault error writing device " + dos::deviceName(target));
        printLine(copiedCount(0));
        return 1;
    } else if (namesFolder ||
               !(dest.isDevice() || dest.status == dos::Lookup::NotFound || dest.isFile())) {
        printLine(namesFolder    ? "Invalid directory"
                  : dest.found() ? "Access denied"
                                 : "Path not found");
        printLine(copiedCount(0));
        return 1;
    }

    // Each target with the sources it gets. Files joined into one are text unless /B says
    // otherwise, as DOS has it: each ends at its end-of-text mark, and the result gets one.
    std::vector<std::pair<dos::Resolved, std::vector<Source>>> plan;
    const bool oneFile = !pattern && !dest.isFolder();
    const bool combining = line.joined || (oneFile && listNames);
    bool endMark = combining && (line.modeSet ? line.targetAscii : true);
    if (combining && !line.modeSet) {
        for (Source& s : sources) {
            s.ascii = true;
        }
    }
    if (oneFile || (dest.isFolder() && line.joined)) {
        dos::Resolved file = dest;
        if (dest.isFolder()) {
            dos::Resolved inFolder = dest;
            inFolder.path = dest.folder / "x";
            file = dos::sibling(inFolder, sources.front().path.filename().string());
        }
        plan.push_back({file, sources});
    } else {
        for (const Source& s : sources) {
            dos::Resolved inFolder = dest;
            inFolder.path = dest.folder / "x";
            std::string leaf = s.path.empty() ? "CON" : s.path.filename().string();
            plan.push_back(
                {dos::sibling(inFolder,
                              pattern ? dos::applyPattern(dos::lastPart(target), leaf) : leaf),
                 {s}});
        }
    }

    size_t copied = 0;
    int result = 0;
    for (auto& [to, from] : plan) {
        // Joined onto its own first source, the target starts as that file; a later source that
        // is the target itself was lost before the copy, as DOS says.
        std::vector<Source> parts;
        for (size_t i = 0; i < from.size(); ++i) {
            if (sameFile(from[i].path, to.path) && !to.isDevice()) {
                if (i == 0 && from.size() > 1) {
                    parts.push_back(from[i]);
                    continue;
                }
                if (from.size() > 1) {
                    printLine("Content of destination lost before copy");
                    continue;
                }
                printLine("File cannot be copied onto itself");
                result = 1;
                continue;
            }
            parts.push_back(from[i]);
        }
        if (parts.empty()) {
            continue;
        }
        if (listNames) {
            for (const Source& s : parts) {
                printLine(s.name);
            }
        }
        if (to.status == dos::Lookup::BadName) {
            printLine("File creation error");
            result = 1;
            continue;
        }
        std::string error;
        if (!writeTarget(to, parts, endMark && !to.isDevice(), error)) {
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
            if (entry.kind == dos::Kind::File) {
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
        std::string leaf = item.path.filename().string();
        std::string to = dos::hasWildcards(newName) ? dos::applyPattern(newName, leaf) : newName;
        dos::Resolved target = dos::sibling(item, to);
        // A new name differing only in case names the same file: that is a rename of the
        // spelling.
        // A device name would make a file no DOS name can reach again.
        if (target.status == dos::Lookup::BadName || to.empty() ||
            dos::deviceOf(to) != dos::Device::None ||
            (target.found() && !sameFile(target.path, item.path)) ||
            (target.found() && isLink(target.path) != isLink(item.path))) {
            printLine("Duplicate file name or file not found");
            result = 1;
            continue;
        }
        fs::path dest = item.path.parent_path() / to;
        if (std::rename(item.path.c_str(), dest.c_str()) != 0) {
            printLine("Access denied");
            result = 1;
        }
    }
    return result;
}

namespace {

// One wipe: where it started, and the folders it empties but keeps or never enters.
struct Wipe {
    dos::WipeOrigin origin;
    std::vector<dos::FolderId> kept;     // current folders and the folders above them
    std::vector<dos::FolderId> guarded;  // folders no wipe enters (see wipe_guard.h)
    bool refused = false;                // a refusal was shown
};

bool listed(const std::vector<dos::FolderId>& ids, const struct stat& st) {
    return std::find(ids.begin(), ids.end(), dos::FolderId{st.st_dev, st.st_ino}) != ids.end();
}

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

// Opens the folder entry `name` of the folder held by `parent`, never through a link.
int openFolderAt(int parent, const char* name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        // A folder without read permission: its permissions are set through a handle of the
        // folder itself, so a link put in its place is never followed.
        int path = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (path >= 0) {
            struct stat st {};
            const std::string self = "/proc/self/fd/" + std::to_string(path);
            if (::fstat(path, &st) == 0) {
                ::chmod(self.c_str(), (st.st_mode & 07777) | S_IRWXU);
            }
            ::close(path);
            fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
    }
    return fd;
}

// The names in the folder held by `fd`, without . and ..
std::vector<std::string> namesIn(int fd) {
    std::vector<std::string> names;
    int copy = ::dup(fd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        return names;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") {
            names.emplace_back(n);
        }
    }
    ::closedir(dir);
    return names;
}

// Removes entry `name` of the folder held open as `parent`, and everything under it, without
// following links and without ever resolving a path again: each folder is entered by a handle
// taken relative to the one above, so a folder swapped for a link meanwhile leads nowhere. A
// folder of another file system or a mount point is left as it is, with a message on the screen.
// Files go whatever their attributes. False when something could not be removed.
bool removeEntry(Wipe& wipe, int parent, const std::string& name, const std::string& shown) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    const int fd = openFolderAt(parent, name.c_str());
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            // No longer a folder: the entry itself goes, never what a link points to.
            return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
        }
        return false;
    }
    struct stat self {};
    if (::fstat(fd, &self) != 0 || !dos::sameMount(fd, wipe.origin)) {
        ::close(fd);
        printScreen(dos::wipeRefusal(dos::WipeGuard::MountPoint, shown));
        wipe.refused = true;
        return false;
    }
    if (listed(wipe.guarded, self)) {
        ::close(fd);
        printScreen(dos::wipeRefusal(dos::WipeGuard::WorkingFolder, shown));
        wipe.refused = true;
        return false;
    }
    ::fchmod(fd, (self.st_mode & 07777) | S_IRWXU);
    bool ok = true;
    for (const std::string& child : namesIn(fd)) {
        if (ctrlCPressed()) {
            ::close(fd);
            return false;
        }
        ok = removeEntry(wipe, fd, child, shown + "\\" + upper(child)) && ok;
    }
    ::close(fd);
    if (listed(wipe.kept, self)) {
        return ok;
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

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
            // The wipe starts in the folder that holds the entry, held by a handle from here on.
            const fs::path parentPath = item.path.parent_path();
            const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            Wipe wipe;
            bool removed = false;
            if (parent >= 0 && dos::wipeOriginOf(parent, wipe.origin)) {
                wipe.kept = keptFolders();
                wipe.guarded = dos::guardedFolders(item.drive);
                removed = removeEntry(wipe, parent, item.path.filename().string(), shown);
            }
            if (parent >= 0) {
                ::close(parent);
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
        dos::Expansion e = dos::expand(name);
        if (e.files.empty()) {
            printLine("File not found - " + name);
            result = 1;
            continue;
        }
        for (const auto& f : e.files) {
            struct stat st {};
            if (::stat(f.c_str(), &st) != 0) {
                continue;
            }
            if (makeReadOnly != 0) {
                // An attribute is the entry's own; a link's target is not changed through it.
                mode_t mode =
                    makeReadOnly > 0 ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | S_IWUSR);
                if (isLink(f) || ::chmod(f.c_str(), mode & 07777) != 0) {
                    printLine("Access denied - " + f.filename().string());
                    result = 1;
                }
                continue;
            }
            std::string line(11, ' ');
            if ((st.st_mode & S_IWUSR) == 0) {
                line[5] = 'R';
            }
            auto dosName = dos::toDosPath(f);
            printLine(line + (dosName ? *dosName : upper(f.filename().string())));
        }
    }
    return result;
}

}  // namespace command
