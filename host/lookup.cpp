// Looking DOS names up on the drives (see lookup.h).
#include "host/lookup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <system_error>

#include "host/beneath.h"
#include "host/drives.h"
#include "host/entries.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

size_t slot(char drive) {
    return static_cast<size_t>(upperChar(drive) - 'A');
}

// The process's current folder; empty when it has gone (removed under us).
fs::path processFolder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec || !fs::is_directory(cwd, ec)) {
        return {};
    }
    return cwd;
}

// What the interpreter keeps of the drives: the program's (host/drives.h), or nullptr in a program
// that made no Drives.
host::KeptFolders* kept() {
    host::Drives* drives = host::Drives::ofProgram();
    return drives != nullptr ? &drives->kept() : nullptr;
}

// True once the interpreter keeps the drive state.
bool isKept() {
    const host::KeptFolders* st = kept();
    return st != nullptr && st->current != 0;
}

// Where a held folder lies now; empty when that cannot be told or it has been removed.
fs::path hostPathOf(int fd) {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !p.is_absolute() || !fs::is_directory(p, ec)) {
        return {};
    }
    return p;
}

// Takes the current drive and its folder from the process's current folder, once.
void adopt() {
    host::KeptFolders* st = kept();
    if (st == nullptr || st->current != 0) {
        return;
    }
    const char d = currentDrive();
    const auto& root = driveRoot(d);
    const fs::path cwd = processFolder();
    std::optional<fs::path> rel;
    if (root && !cwd.empty()) {
        rel = host::relativeWithin(cwd, canonicalOr(*root));
        if (!rel) {
            return;  // a current folder on no drive: there is no drive state to take
        }
    }
    st->folders[slot(d)] = rel.value_or(fs::path());
    st->current = d;
}

// Opens the folder `rel` beneath the drive's folder `root` one component at a time, each found
// without regard to case as DOS finds it (a disk put in again may spell a folder otherwise), and
// each opened beneath the one before it; an invalid handle when one is not there.
host::Fd enterBeneath(int root, const fs::path& rel) {
    host::Fd at = host::openBeneath(root, fs::path(), O_PATH | O_DIRECTORY);
    for (const auto& part : rel) {
        const std::string name = part.string();
        if (!at || name.empty() || name == "." || name == "/") {
            continue;
        }
        const auto found = host::findEntry(at.get(), name);
        if (!found) {
            return host::Fd();
        }
        at = host::openBeneath(at.get(), *found, O_PATH | O_DIRECTORY);
    }
    return at;
}

// The held current folder of `drive` in this line, opened beneath the drive on first use (its
// root when the remembered folder has gone); -1 outside a line or when the drive is not ready.
int heldFolder(char drive) {
    host::KeptFolders* st = kept();
    if (st == nullptr || st->lines == 0 || !driveRoot(drive)) {
        return -1;
    }
    host::Fd& held = st->held[slot(drive)];
    if (!held) {
        const host::Result<int> root = host::Drives::ofProgram()->folder(drive);
        if (!root) {
            return -1;
        }
        held = enterBeneath(*root, st->folders[slot(drive)]);
        if (!held) {
            st->folders[slot(drive)].clear();
            held = host::openBeneath(*root, fs::path(), O_PATH | O_DIRECTORY);
        }
        if (held && upperChar(drive) == st->current) {
            (void)::fchdir(held.get());
        }
    }
    return held.get();
}

// Sorts host paths by name without regard to case, as DOS lists them.
void sortByName(std::vector<fs::path>& files) {
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        std::string ua = upper(a.filename().string()), ub = upper(b.filename().string());
        return ua != ub ? ua < ub : a < b;
    });
}

// What an existing entry is, and where to enter it when it is a folder: a link to a folder is
// entered only when its target lies on the same drive.
void classify(Resolved& r) {
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(r.path, ec);
    const fs::file_status target = fs::status(r.path, ec);
    if (fs::is_regular_file(target)) {
        r.kind = Kind::File;
    } else if (fs::is_directory(target)) {
        fs::path folder = fs::is_symlink(own) ? canonicalOr(r.path) : r.path;
        if (within(folder, r.root)) {
            r.kind = Kind::Folder;
            r.folder = folder;
        } else {
            r.kind = Kind::Other;
        }
    } else {
        r.kind = Kind::Other;
    }
}

}  // namespace

char currentDrive() {
    if (isKept() && driveRoot(kept()->current)) {
        return kept()->current;
    }
    fs::path cwd = processFolder();
    char best = 'C';
    size_t bestLen = 0;
    for (char d = 'A'; d <= 'Z'; ++d) {
        const auto& folder = driveRoot(d);
        if (!folder) {
            continue;
        }
        fs::path root = canonicalOr(*folder);
        size_t len = root.string().size();
        if (!cwd.empty() && within(cwd, root) && (bestLen == 0 || len > bestLen)) {
            best = d;
            bestLen = len;
        }
    }
    return best;
}

fs::path currentFolderOf(char drive) {
    const auto& root = driveRoot(drive);
    if (!root) {
        return {};
    }
    fs::path top = canonicalOr(*root);
    if (!isKept()) {
        if (upperChar(drive) == currentDrive()) {
            fs::path cwd = processFolder();
            if (cwd.empty()) {
                return {};
            }
            return within(cwd, top) ? cwd : top;
        }
        return top;
    }
    const int held = heldFolder(drive);
    if (held >= 0) {
        // Where the held folder lies now: a folder moved off the drive meanwhile is not entered.
        fs::path here = hostPathOf(held);
        return !here.empty() && within(here, top) ? here : fs::path();
    }
    const fs::path remembered = top / kept()->folders[slot(drive)];
    std::error_code ec;
    if (fs::is_directory(remembered, ec) && within(canonicalOr(remembered), top)) {
        return canonicalOr(remembered);
    }
    return top;
}

bool setCurrentFolder(char drive, const fs::path& folder) {
    const auto& root = driveRoot(drive);
    if (!root) {
        return false;
    }
    const auto rel = host::relativeWithin(canonicalOr(folder), canonicalOr(*root));
    if (!rel) {
        return false;
    }
    adopt();
    host::KeptFolders* st = kept();
    if (st == nullptr) {
        return false;  // a program keeps no current folder of its own for each drive
    }
    // The folder is opened beneath the drive (the line's handle of it while a line runs): a folder
    // swapped for a link to the outside after it was looked at is never entered.
    const host::Fd base = host::driveFolder(drive);
    host::Fd entered =
        base ? host::openBeneath(base.get(), *rel, O_PATH | O_DIRECTORY) : host::Fd();
    if (!entered) {
        return false;
    }
    st->folders[slot(drive)] = *rel;
    if (st->lines > 0) {
        if (upperChar(drive) == st->current && ::fchdir(entered.get()) != 0) {
            return false;
        }
        st->held[slot(drive)] = std::move(entered);
    }
    return true;
}

bool switchDrive(char drive) {
    if (!driveRoot(drive) || !host::driveReady(drive)) {
        return false;
    }
    adopt();
    host::KeptFolders* st = kept();
    if (st == nullptr) {
        return false;
    }
    st->current = upperChar(drive);
    const int held = heldFolder(drive);
    if (held >= 0) {
        (void)::fchdir(held);
    }
    return true;
}

void keepDriveState() {
    adopt();
}

int currentFolderHandle() {
    return isKept() ? heldFolder(kept()->current) : -1;
}

namespace {

// Closes every current folder held and every drive the innermost step opened.
void letGo(host::Drives& drives) {
    for (host::Fd& fd : drives.kept().held) {
        fd.reset();
    }
    drives.releaseStep();
}

}  // namespace

void letGoOfDrives() {
    host::Drives* drives = host::Drives::ofProgram();
    if (drives == nullptr) {
        return;
    }
    letGo(*drives);
    if (drives->kept().lines > 0) {
        (void)::chdir("/");
    }
}

LineFolders::LineFolders() : drives_(host::Drives::ofProgram()) {
    if (drives_ == nullptr) {
        return;  // no drive state to keep: each name opens its drive afresh
    }
    // A line run inside another (a batch file's) takes over: what the outer line held is let go.
    letGo(*drives_);
    step_ = std::make_unique<host::DriveStep>(drives_);
    host::KeptFolders& st = drives_->kept();
    ++st.lines;
    adopt();
    heldFolder(st.current);
}

LineFolders::~LineFolders() {
    if (drives_ == nullptr) {
        return;
    }
    host::KeptFolders& st = drives_->kept();
    for (host::Fd& fd : st.held) {
        fd.reset();
    }
    step_.reset();
    --st.lines;
    // Between lines the process's current folder holds no disk.
    (void)::chdir("/");
}

bool holdsCurrentFolder(const fs::path& folder) {
    const fs::path f = canonicalOr(folder);
    for (char d = 'A'; d <= 'Z'; ++d) {
        if (!driveRoot(d)) {
            continue;
        }
        fs::path cur = currentFolderOf(d);
        if (!cur.empty() && within(cur, f)) {
            return true;
        }
    }
    fs::path cwd = processFolder();
    return !cwd.empty() && within(cwd, f);
}

fs::path entryIn(const fs::path& folder, std::string_view name) {
    host::Fd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (held) {
        if (auto found = host::findEntry(held.get(), name)) {
            return folder / *found;
        }
    }
    return folder / std::string(name);
}

namespace {

// Where a DOS name starts: its drive and the drive's root in `r`, and the host folder the name's
// first component is looked up in (the root for a rooted name, else the drive's current folder).
// Empty when nothing is reached: `r.status` then says why, when there is more to say than that
// no folder on the way exists.
fs::path startOf(const DosPathParts& parts, Resolved& r) {
    if (parts.drive == 0 && !isKept()) {
        // A program: a name without a drive starts at the process's current folder.
        const char drive = currentDrive();
        const auto& folder = driveRoot(drive);
        const fs::path cwd = processFolder();
        const fs::path top = folder ? canonicalOr(*folder) : fs::path();
        if (!cwd.empty() && (top.empty() || !within(cwd, top))) {
            // A current folder on no drive is no drive's root: nothing is reached through it.
            return {};
        }
        r.drive = drive;
        r.root = top;
        return parts.rooted ? r.root : cwd;
    }
    const char drive = parts.drive != 0 ? parts.drive : currentDrive();
    r.drive = drive;
    const auto& folder = driveRoot(drive);
    if (!folder) {
        const bool floppy = parts.drive == 'A' || parts.drive == 'B';
        r.status = floppy ? Lookup::NotReady : Lookup::BadDrive;
        return {};
    }
    if (!host::driveReady(drive)) {
        r.status = Lookup::NotReady;  // the drive's folder is gone or is no folder: no disk
        return {};
    }
    r.root = canonicalOr(*folder);
    return parts.rooted ? r.root : currentFolderOf(drive);
}

// The last step of a name that names a folder `cur` (its components all walked): the folder, or
// the device named in it.
void foundFolder(Resolved& r, const fs::path& cur, Device device) {
    r.status = Lookup::Found;
    if (device != Device::None) {
        r.kind = Kind::Device;
        r.device = device;
        r.path.clear();
        r.folder = cur;  // where the device was named
        return;
    }
    r.path = cur;
    r.kind = Kind::Folder;
    r.folder = cur;
}

}  // namespace

Resolved resolve(std::string_view dosName) {
    Resolved r;
    if (dosName.empty()) {
        return r;
    }
    if (dosName.find('\0') != std::string_view::npos) {
        r.status = Lookup::BadName;
        return r;
    }
    DosPathParts parts = splitDosPath(dosName);
    fs::path cur = startOf(parts, r);
    if (cur.empty() || r.root.empty()) {
        return r;  // no drive, no disk, or the current folder has gone: nothing is reached
    }
    // A device stands in every folder that exists.
    const Device device = deviceOf(dosName);
    if (device != Device::None && !parts.components.empty()) {
        parts.components.pop_back();
    }
    std::error_code ec;
    for (size_t i = 0; i < parts.components.size(); ++i) {
        const std::string& comp = parts.components[i];
        const bool last = device == Device::None && i + 1 == parts.components.size();
        if (!fs::is_directory(cur, ec)) {
            return r;
        }
        if (comp == "." || comp == "..") {
            // DOS never leaves a drive through its root.
            if (comp == ".." && cur != r.root && within(cur, r.root)) {
                cur = cur.parent_path();
            }
            continue;
        }
        fs::path next = entryIn(cur, comp);
        const fs::file_status own = fs::symlink_status(next, ec);
        if (own.type() == fs::file_type::not_found) {
            if (last) {
                r.status = Lookup::NotFound;
                r.path = next;
            }
            return r;
        }
        if (last) {
            r.status = Lookup::Found;
            r.path = next;
            classify(r);
            return r;
        }
        // On the way, only folders that lie on the drive are entered.
        fs::path folder = fs::is_symlink(own) ? canonicalOr(next) : next;
        if (!fs::is_directory(folder, ec) || !within(folder, r.root)) {
            return r;
        }
        cur = folder;
    }
    if (fs::is_directory(cur, ec)) {
        foundFolder(r, cur, device);
    }
    return r;
}

std::optional<fs::path> findExisting(std::string_view dosName) {
    Resolved r = resolve(dosName);
    if (r.status == Lookup::Found && (r.kind == Kind::File || r.kind == Kind::Folder)) {
        return r.path;
    }
    return std::nullopt;
}

namespace {

// The entry `name` of the host folder `folder` on the drive of `at`.
Resolved entryOnDrive(const Resolved& at, const fs::path& folder, std::string_view name) {
    Resolved r;
    r.drive = at.drive;
    r.root = at.root;
    if (name.empty() || name.find('\0') != std::string_view::npos ||
        name.find_first_of("\\/") != std::string_view::npos || name == "." || name == "..") {
        r.status = Lookup::BadName;
        return r;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return r;
    }
    r.path = entryIn(folder, name);
    if (fs::symlink_status(r.path, ec).type() == fs::file_type::not_found) {
        r.status = Lookup::NotFound;
        return r;
    }
    r.status = Lookup::Found;
    classify(r);
    return r;
}

}  // namespace

Resolved sibling(const Resolved& at, std::string_view name) {
    return entryOnDrive(at, at.path.parent_path(), name);
}

Resolved inFolder(const Resolved& folder, std::string_view name) {
    return entryOnDrive(folder, folder.folder, name);
}

std::vector<Resolved> entriesOf(const Resolved& folder, std::string_view pattern) {
    std::vector<fs::path> paths;
    std::error_code ec;
    if (!folder.isFolder()) {
        return {};
    }
    for (const auto& entry : fs::directory_iterator(folder.folder, ec)) {
        if (wildcardMatch(pattern, entry.path().filename().string())) {
            paths.push_back(entry.path());
        }
    }
    sortByName(paths);
    std::vector<Resolved> out;
    for (const auto& p : paths) {
        Resolved r;
        r.status = Lookup::Found;
        r.path = p;
        r.drive = folder.drive;
        r.root = folder.root;
        classify(r);
        out.push_back(std::move(r));
    }
    return out;
}

Expansion expand(std::string_view dosName) {
    Expansion e;
    std::string last = lastPart(dosName);
    if (!hasWildcards(last)) {
        Resolved r = resolve(dosName);
        e.status = r.status == Lookup::NotFound ? Lookup::Found : r.status;
        if (r.isFile()) {
            e.files.push_back(r.path);
        }
        e.folder = r;
        return e;
    }
    std::string folderName = folderPart(dosName);
    Resolved folder = resolve(folderName.empty() ? std::string_view(".") : folderName);
    e.folder = folder;
    if (!folder.isFolder()) {
        e.status = folder.status == Lookup::Found || folder.status == Lookup::NotFound
                       ? Lookup::NoPath
                       : folder.status;
        return e;
    }
    e.status = Lookup::Found;
    for (const Resolved& entry : entriesOf(folder, last)) {
        if (entry.kind == Kind::File) {
            e.files.push_back(entry.path);
        }
    }
    return e;
}

}  // namespace dos
