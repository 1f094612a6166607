// Host files through held folder handles (see host_file.h).
#include "dos/host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dos/program_image.h"
#include "dos/settings.h"
#include "dos/work_names.h"

// Turns resolved DOS names into held folder handles and does the reading, replacing, deleting and
// program starting through them. A name passes from the drive's handle (shared within a DriveStep)
// through openBeneath to a Place, and the entry calls then work on that folder handle plus one
// name. openBeneath prefers openat2 and falls back to walkBeneath, the choice being remembered
// process-wide in gOpenat2. Failures mostly come back as an empty handle or false with the reason
// in errno, so cleanup between a failing call and its caller must preserve errno.
extern char** environ;

namespace dos::host {

namespace {

// Links followed in one open, as the kernel allows.
constexpr int kMaxLinks = 40;

// 0: not known yet, 1: openat2 works, -1: it does not (ENOSYS, or EPERM from a filter).
// Shared by every thread that opens a name (the scanner's workers do): atomic, so that learning
// it is no data race.
std::atomic<int> gOpenat2{0};

// The innermost drive step of each thread.
thread_local DriveStep* tStep = nullptr;

Fd openDrive(char drive) {
    const auto& root = driveRoot(drive);
    if (!root) {
        errno = ENOENT;
        return Fd();
    }
    // O_PATH gives a handle that serves as a starting point for further opens but cannot itself be
    // read, so the folder needs no read permission here. Code that wants to list it must open "."
    // beneath it, as listNames does.
    return Fd(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Made as a raw system call. The kernel answers EINVAL when a mode accompanies an open that
// creates nothing, so the mode is zeroed there; the braces clear every field not set below.
int openat2Call(int base, const char* path, int flags, mode_t mode, unsigned long long resolve) {
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, base, path, &how, sizeof how));
}

// The walk made by hand: each component opened with O_NOFOLLOW relative to the folder before it;
// a link is read and its target walked in turn, from the folder it lies in (or from `base` for a
// target that names the drive's own folder absolutely), and refused when it would climb out.
int walkBeneath(int base, const fs::path& rel, int flags, mode_t mode, unsigned resolve,
                const fs::path& baseHost) {
    std::vector<std::string> todo;  // components still to walk, last first
    for (const auto& c : rel) {
        const std::string s = c.string();
        if (!s.empty() && s != "/") {
            todo.push_back(s);
        }
    }
    // Reversed so the next component is taken from the back: DOS/SUB/F is held as F, SUB, DOS. A
    // link's target can then be pushed on top and is walked before what followed the link.
    std::reverse(todo.begin(), todo.end());
    std::vector<Fd> stack;  // the folders entered below `base`
    auto top = [&] { return stack.empty() ? base : stack.back().get(); };
    struct stat baseSt {};
    if (::fstat(base, &baseSt) != 0) {
        return -1;
    }
    int links = 0;
    while (!todo.empty()) {
        std::string comp = std::move(todo.back());
        todo.pop_back();
        if (comp == ".") {
            continue;
        }
        // A `..` drops the last handle instead of opening ".." on disk, so a folder moved
        // elsewhere during the walk cannot lead out through its new parent. With nothing entered
        // below the base, the step would leave the drive and fails with EXDEV.
        if (comp == "..") {
            if (stack.empty()) {
                errno = EXDEV;
                return -1;
            }
            stack.pop_back();
            continue;
        }
        const bool last = todo.empty();
        if (last) {
            struct stat own {};
            const bool link = ::fstatat(top(), comp.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(own.st_mode);
            // Missing names come this way too, so that O_CREAT can create them. O_NOFOLLOW covers
            // the gap since the look above: a link put there in the meantime is not followed.
            if (!link || (resolve & kNoFollowLast)) {
                int f = ::openat(top(), comp.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
                if (f >= 0 && (resolve & kNoXdev)) {
                    struct stat st {};
                    // The file system can only be compared once the entry is open, so a handle on
                    // another device is closed again and reported as EXDEV, the same answer
                    // openat2 gives.
                    if (::fstat(f, &st) != 0 || st.st_dev != baseSt.st_dev) {
                        ::close(f);
                        errno = EXDEV;
                        return -1;
                    }
                }
                return f;
            }
        }
        // A folder on the way, or a link at the end.
        Fd next(::openat(top(), comp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return -1;
        }
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) {
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            // Counted over the whole walk, not per component, so two links that point at each
            // other end in ELOOP after 40 steps instead of looping for ever.
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return -1;
            }
            std::string target(PATH_MAX, '\0');
            // The empty name reads the link held by `next` itself, so the target belongs to the
            // very entry that was just examined, even if the name has been changed since.
            const ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
            if (n < 0) {
                return -1;
            }
            target.resize(static_cast<size_t>(n));
            fs::path t(target);
            // With the base at /srv/c, a link to /srv/c/TMP/F becomes TMP/F and the walk restarts
            // at the base, hence the cleared stack. A target outside, such as /etc/F, gives EXDEV,
            // as does any absolute target when the base's host path is unknown.
            if (t.is_absolute()) {
                auto inside = baseHost.empty() ? std::nullopt
                                               : relativeWithin(t.lexically_normal(), baseHost);
                if (!inside) {
                    errno = EXDEV;
                    return -1;
                }
                stack.clear();
                t = *inside;
            }
            std::vector<std::string> more;
            for (const auto& c : t) {
                const std::string s = c.string();
                if (!s.empty() && s != "/") {
                    more.push_back(s);
                }
            }
            for (auto it = more.rbegin(); it != more.rend(); ++it) {
                todo.push_back(*it);
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if ((resolve & kNoXdev) && st.st_dev != baseSt.st_dev) {
            errno = EXDEV;
            return -1;
        }
        stack.push_back(std::move(next));
    }
    // Nothing left: the folder reached is what is opened (the base itself for an empty name).
    return ::openat(top(), ".", (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
}

}  // namespace

// Closes the old descriptor before taking the new one; handing in the number already held would
// leave the object with a closed descriptor.
void Fd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool within(const fs::path& inner, const fs::path& outer) {
    return relativeWithin(inner, outer).has_value();
}

// Compares component by component, so /srv/cd is not taken to lie in /srv/c, as a plain prefix
// test would have it. Nothing is normalized or looked up on disk: callers remove `..` first, as
// placeOf does with lexically_normal.
std::optional<fs::path> relativeWithin(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o) {
        if (o->empty()) {
            continue;  // trailing separator of the outer path
        }
        if (i == inner.end() || *i != *o) {
            return std::nullopt;
        }
        ++i;
    }
    fs::path rel;
    for (; i != inner.end(); ++i) {
        if (!i->empty()) {
            rel /= *i;
        }
    }
    return rel;
}

// Steps form a chain through `outer_`, and the destructor puts the outer one back. They must
// therefore end in the reverse order of their making, on the same thread, which plain scoped
// objects guarantee.
DriveStep::DriveStep() : outer_(tStep) {
    tStep = this;
}

DriveStep::~DriveStep() {
    tStep = outer_;
}

DriveStep* DriveStep::current() {
    return tStep;
}

int DriveStep::folder(char drive) {
    // The map is asked on each call, even when the handle is already open, so a drive that is no
    // longer mapped fails at once. It also comes before the index is computed: a character that is
    // no mapped drive never reaches the array.
    if (!driveRoot(drive)) {
        errno = ENOENT;
        return -1;
    }
    Fd& fd = folders_[static_cast<size_t>(upperChar(drive) - 'A')];
    // An open that fails leaves the slot empty, so the next use within the same step tries again
    // rather than remembering the failure.
    if (!fd) {
        fd = openDrive(drive);
    }
    return fd.get();
}

void DriveStep::release() {
    for (Fd& fd : folders_) {
        fd.reset();
    }
}

Fd driveFolder(char drive) {
    if (DriveStep* step = DriveStep::current()) {
        const int fd = step->folder(drive);
        // The caller gets a duplicate because the step keeps and closes its own handle. The
        // duplicate stays usable after the step has ended or been released.
        return fd < 0 ? Fd() : Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    }
    return openDrive(drive);
}

bool driveReady(char drive) {
    if (DriveStep* step = DriveStep::current()) {
        return step->folder(drive) >= 0;
    }
    return static_cast<bool>(openDrive(drive));
}

Fd rootFolderOf(const Resolved& r) {
    if (r.root.empty() || r.drive == 0) {
        errno = ENOENT;
        return Fd();
    }
    return driveFolder(r.drive);
}

Fd openBeneath(int base, const fs::path& rel, int flags, mode_t mode, unsigned resolve) {
    // An empty path stands for the base itself. This is what placeOf passes for a file directly in
    // the drive's root, whose parent path is empty.
    fs::path name = rel.empty() ? fs::path(".") : rel;
    if (name.is_absolute()) {
        errno = EXDEV;
        return Fd();
    }
    flags |= O_CLOEXEC;
    if (gOpenat2 >= 0) {
        unsigned long long how = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        if (resolve & kNoXdev) {
            how |= RESOLVE_NO_XDEV;
        }
        // The kernel answers EAGAIN when a rename or a mount anywhere on the machine raced with a
        // `..` on the way (a link to ../B/FILE, say): it cannot promise the name stayed beneath.
        // The open is made again; if the machine keeps renaming, the walk by hand takes over,
        // which keeps every step beneath all the same.
        int f = -1;
        for (int tries = 0; tries < 64; ++tries) {
            f = openat2Call(base, name.c_str(),
                            flags | ((resolve & kNoFollowLast) ? O_NOFOLLOW : 0), mode, how);
            if (f >= 0 || errno != EAGAIN) {
                break;
            }
        }
        if (f >= 0) {
            gOpenat2 = 1;
            return Fd(f);
        }
        if (errno == EAGAIN) {
            // Taken over by the walk by hand below.
        } else if (errno == ENOSYS || (errno == EPERM && gOpenat2 == 0)) {
            gOpenat2 = -1;
        } else if (errno == EXDEV && !(resolve & kNoXdev)) {
            // An absolute link that names a place on the same drive: the walk by hand follows
            // it from the drive's folder (the kernel refuses every absolute link beneath).
        } else {
            // What remains, such as ENOENT or EACCES, is the real result. EXDEV under kNoXdev ends
            // here as well, since it may mean that the forbidden mount was met.
            return Fd();
        }
    }
    char self[64];
    // The link in /proc gives the host path of the held folder, which the walk needs to judge
    // absolute links. If it cannot be read, an empty path is passed and the walk refuses all
    // absolute links.
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", base);
    std::error_code ec;
    const fs::path baseHost = fs::read_symlink(self, ec);
    return Fd(walkBeneath(base, name, flags, mode, resolve, ec ? fs::path() : baseHost));
}

void useHandWalk(bool on) {
    gOpenat2 = on ? -1 : 0;
}

// For a root of /srv/c and a path of /srv/c/DOS/A.TXT, the folder DOS is opened beneath the root
// and the name is A.TXT. The entry itself is not looked at, so it need not exist; only its folder
// must.
std::optional<Place> placeOf(const Resolved& r) {
    if (r.status != Lookup::Found && r.status != Lookup::NotFound) {
        errno = ENOENT;
        return std::nullopt;
    }
    auto rel = relativeWithin(r.path.lexically_normal(), r.root);
    if (!rel) {
        errno = EXDEV;
        return std::nullopt;
    }
    if (rel->empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    const Fd root = rootFolderOf(r);
    if (!root) {
        return std::nullopt;
    }
    Place p;
    p.name = rel->filename().string();
    p.folder = openBeneath(root.get(), rel->parent_path(), O_PATH | O_DIRECTORY);
    if (!p.folder) {
        return std::nullopt;
    }
    return p;
}

std::optional<Place> placeIn(int folder, std::string_view name) {
    // A Place's name has to be a single component: a slash, "." or ".." would let the later calls
    // act outside the held folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    Place p;
    p.folder = Fd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!p.folder) {
        return std::nullopt;
    }
    p.name = std::string(name);
    return p;
}

Fd openResolved(const Resolved& r, int flags) {
    auto rel = relativeWithin(r.path.lexically_normal(), r.root);
    if (!rel) {
        errno = EXDEV;
        return Fd();
    }
    const Fd root = rootFolderOf(r);
    if (!root) {
        return Fd();
    }
    return openBeneath(root.get(), *rel, flags);
}

Fd openToRead(const Resolved& r, struct stat& st) {
    // O_NONBLOCK keeps the open from waiting for a writer when a pipe stands there, and O_NOCTTY
    // keeps a terminal from becoming the process's controlling one. The flag is cleared again
    // below for regular files only.
    Fd fd = openResolved(r, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        return fd;
    }
    if (::fstat(fd.get(), &st) != 0) {
        return Fd();
    }
    if (S_ISREG(st.st_mode)) {
        ::fcntl(fd.get(), F_SETFL, 0);
    }
    return fd;
}

bool statEntry(const Place& p, struct stat& st) {
    return ::fstatat(p.folder.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Fd openEntry(const Place& p, int flags, mode_t mode) {
    return Fd(::openat(p.folder.get(), p.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool readOnly(const struct stat& st) {
    // Only the owner's write bit counts: 0444 is read-only, 0644 is not, and 0466 is, whatever
    // group and others may do. Links are left out because their own mode bits say nothing about
    // the target.
    return !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

bool readOnly(const Place& p) {
    struct stat st {};
    return statEntry(p, st) && readOnly(st);
}

std::vector<std::string> listNames(int folder) {
    std::vector<std::string> names;
    // Opens the folder anew, since `folder` may be an O_PATH handle, which cannot be listed. The
    // new handle also has its own read position. An unreadable folder gives the same empty list as
    // an empty one.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") {
            names.emplace_back(n);
        }
    }
    ::closedir(dir);
    return names;
}

std::vector<std::string> caseVariants(int folder, std::string_view name) {
    std::vector<std::string> found;
    for (auto& n : listNames(folder)) {
        if (sameName(n, name)) {
            found.push_back(std::move(n));
        }
    }
    // Byte order after the exact spelling makes the choice independent of the order the file
    // system lists names in. For "a.dat", the entries A.dat, A.DAT and a.dat come out as a.dat,
    // A.DAT, A.dat.
    std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
        if ((a == name) != (b == name)) {
            return a == name;
        }
        return a < b;
    });
    return found;
}

std::optional<std::string> findEntry(int folder, std::string_view name) {
    struct stat st {};
    const std::string exact(name);
    if (::fstatat(folder, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return exact;
    }
    auto variants = caseVariants(folder, name);
    if (variants.empty()) {
        return std::nullopt;
    }
    return variants.front();
}

bool removeFile(const Place& p) {
    return ::unlinkat(p.folder.get(), p.name.c_str(), 0) == 0;
}

bool removeFolder(const Place& p) {
    return ::unlinkat(p.folder.get(), p.name.c_str(), AT_REMOVEDIR) == 0;
}

bool makeFolder(const Place& p, mode_t mode) {
    return ::mkdirat(p.folder.get(), p.name.c_str(), mode) == 0;
}

bool renameNoReplace(const Place& from, const Place& to) {
    // The kernel checks and renames in one step, so a file that appears at `to` in between is not
    // overwritten, as it could be with a look followed by a plain rename.
    return ::renameat2(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str(),
                       RENAME_NOREPLACE) == 0;
}

bool renameOver(const Place& from, const Place& to) {
    return ::renameat(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str()) == 0;
}

bool mountOriginOf(int fd, MountOrigin& origin) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0) {
        return false;
    }
    origin.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    // The kernel sets the mask bit only when it filled in the mount id. Without it, sameMount
    // falls back on the device number alone, which cannot tell a bind mount of the same file
    // system apart.
    origin.hasMountId = (stx.stx_mask & STATX_MNT_ID) != 0;
    origin.mountId = origin.hasMountId ? stx.stx_mnt_id : 0;
    return true;
}

bool sameMount(int fd, const MountOrigin& origin) {
    MountOrigin here;
    if (!mountOriginOf(fd, here) || here.dev != origin.dev) {
        return false;
    }
    return !origin.hasMountId || !here.hasMountId || here.mountId == origin.mountId;
}

namespace {

// Opens the folder entry `name` of the folder held by `parent`, never through a link. A folder
// without read permission gets it through a handle of the folder itself.
Fd openFolderToEmpty(int parent, const char* name) {
    Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && errno == EACCES) {
        Fd path(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (path && ::fstat(path.get(), &st) == 0) {
            // An O_PATH handle does not allow fchmod, so the mode is changed through its name in
            // /proc. That reaches the folder held by the handle, not whatever now carries the
            // name.
            const std::string self = "/proc/self/fd/" + std::to_string(path.get());
            ::chmod(self.c_str(), (st.st_mode & 07777) | S_IRWXU);
            fd = Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
    }
    return fd;
}

bool removeBelow(int parent, const std::string& name, TreeRemoval& rules, const std::string& shown,
                 const MountOrigin& origin) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed, here and at the unlinks below, so
        // something else deleting in the same tree does not make the removal fail.
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    Fd fd = openFolderToEmpty(parent, name.c_str());
    if (!fd) {
        if (errno == ENOTDIR || errno == ELOOP) {
            // No longer a folder: the entry itself goes, never what a link points to.
            return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
        }
        return false;
    }
    struct stat self {};
    if (::fstat(fd.get(), &self) != 0) {
        return false;
    }
    // The mount and the caller's consent are both checked on the opened handle before the mode is
    // changed or a child removed, so a refused folder keeps its contents.
    if (!sameMount(fd.get(), origin)) {
        rules.leftMount(shown);
        return false;
    }
    if (!rules.mayEnter(fd.get(), self, shown)) {
        return false;
    }
    ::fchmod(fd.get(), (self.st_mode & 07777) | S_IRWXU);
    bool ok = true;
    for (const std::string& child : listNames(fd.get())) {
        if (rules.stopped()) {
            return false;
        }
        // The call stands before `&& ok` so that one child's failure does not keep its siblings
        // from being removed. For messages, child a.txt of SUB is shown as SUB\A.TXT.
        ok = removeBelow(fd.get(), child, rules, shown + "\\" + upper(child), origin) && ok;
    }
    fd.reset();
    // A kept folder is emptied but not removed, and still reports whether everything below it
    // went. It is recognised by the status taken from its open handle.
    if (rules.keep(self)) {
        return ok;
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

bool removeTree(int parent, const std::string& name, TreeRemoval& rules, const std::string& shown) {
    MountOrigin origin;
    if (!mountOriginOf(parent, origin)) {
        return false;
    }
    return removeBelow(parent, name, rules, shown.empty() ? upper(name) : shown, origin);
}

bool removeTree(int parent, const std::string& name) {
    TreeRemoval everything;
    return removeTree(parent, name, everything);
}

WriteTarget writeTarget(const Place& p, struct stat* found) {
    struct stat st {};
    if (!statEntry(p, st)) {
        return WriteTarget::New;
    }
    if (found != nullptr) {
        *found = st;
    }
    if (S_ISLNK(st.st_mode)) {
        return WriteTarget::File;  // a link is replaced itself
    }
    if (S_ISDIR(st.st_mode)) {
        return WriteTarget::Folder;
    }
    if (S_ISCHR(st.st_mode)) {
        return WriteTarget::Device;
    }
    if (!S_ISREG(st.st_mode)) {
        return WriteTarget::Other;
    }
    return readOnly(st) ? WriteTarget::ReadOnly : WriteTarget::File;
}

mode_t newFileMode(mode_t base) {
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // mask of 022, a base of 0666 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return base & ~mask;
}

Replacement::Replacement(Place target, mode_t mode) : target_(std::move(target)) {
    if (!target_.valid()) {
        error_ = EINVAL;
        return;
    }
    // O_EXCL makes the open fail on a name already in use, and only that failure is worth another
    // name; others, such as a full disk or a missing permission, end the loop. The file starts as
    // 0600 and gets its final mode by fchmod, which the umask does not touch. Set-id bits are
    // dropped: 04755 becomes 0755.
    for (int tries = 0; tries < 100; ++tries) {
        std::string temp = worknames::replacementName(target_.name);
        fd_ = ::openat(target_.folder.get(), temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temp_ = std::move(temp);
            ::fchmod(fd_, mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    error_ = errno;
}

Replacement::~Replacement() {
    abandon();
}

// The system may take fewer bytes than offered, so the loop goes on with the rest. After false the
// caller abandons the replacement: commit does not look back at earlier writes.
bool Replacement::write(std::string_view data) {
    while (fd_ >= 0 && !data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = errno;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return fd_ >= 0;
}

bool Replacement::commit() {
    if (fd_ < 0) {
        return false;
    }
    // The data is synced before the rename, so the target's name does not come to stand for
    // contents that have not reached the disk. A failed sync or close prevents the rename.
    bool ok = ::fsync(fd_) == 0;
    if (!ok) {
        error_ = errno;
    }
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error_ = errno;
    }
    // Linux gives up the descriptor even when close reports an error, so it is forgotten in either
    // case; otherwise abandon would close a number that may already belong to another file.
    fd_ = -1;
    if (ok && ::renameat(target_.folder.get(), temp_.c_str(), target_.folder.get(),
                         target_.name.c_str()) != 0) {
        ok = false;
        error_ = errno;
    }
    if (!ok) {
        abandon();
        return false;
    }
    // Clearing the name tells abandon, and so the destructor, that no temporary file is left to
    // delete.
    temp_.clear();
    return true;
}

void Replacement::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlinkat(target_.folder.get(), temp_.c_str(), 0);
        temp_.clear();
    }
}

Fd openAppend(const Place& p) {
    // The checks that follow are made on the open handle, so they hold for the very file that will
    // be written. O_NONBLOCK keeps a pipe from stalling the open; it is dropped at the end, with
    // O_APPEND kept.
    Fd f = openEntry(p, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY);
    if (!f) {
        return f;
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) {
        return Fd();
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return Fd();
    }
    if (st.st_nlink != 1) {
        errno = EMLINK;
        return Fd();
    }
    // Needed although the open succeeded: root may open a file for writing whatever its mode bits
    // say.
    if (readOnly(st)) {
        errno = EACCES;
        return Fd();
    }
    ::fcntl(f.get(), F_SETFL, O_APPEND);
    return f;
}

bool copyInto(int from, Replacement& to) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!to.write(std::string_view(buf, static_cast<size_t>(n)))) {
            return false;
        }
    }
}

std::optional<std::uint64_t> freeSpace(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        return std::nullopt;
    }
    // Widened before multiplying, so a large disk does not overflow where the fields are narrower.
    // 1000 blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

namespace {

constexpr int kMostWorkFiles = 64;
// Fixed arrays, because a signal handler may not allocate memory. Entries below gWorkFileCount are
// complete strings ending in a zero byte.
char gWorkFiles[kMostWorkFiles][PATH_MAX];
volatile sig_atomic_t gWorkFileCount = 0;

}  // namespace

void removeOnEnd(const fs::path& name) {
    std::error_code ec;
    // A relative name is tied to the current folder now, since the program may have changed
    // folders by the time the signal arrives.
    const fs::path full = name.is_absolute() ? name : fs::current_path(ec) / name;
    const std::string text = full.string();
    const int n = gWorkFileCount;
    if (ec || n >= kMostWorkFiles || text.size() >= PATH_MAX) {
        return;
    }
    std::memcpy(gWorkFiles[n], text.c_str(), text.size() + 1);
    // Raised only after the name has been copied, so a handler that interrupts this function does
    // not find a half-written entry.
    gWorkFileCount = n + 1;
}

void keepOnEnd() {
    gWorkFileCount = 0;
}

void removeWorkFilesNow() {
    // Runs from the last name to the first: with a folder as entry 0 and its file as entry 1, the
    // file goes first and the folder is then empty. unlink refuses a folder with EISDIR or EPERM,
    // and only then is rmdir tried.
    for (int i = gWorkFileCount - 1; i >= 0; --i) {
        if (::unlink(gWorkFiles[i]) != 0 && (errno == EISDIR || errno == EPERM)) {
            ::rmdir(gWorkFiles[i]);
        }
    }
    gWorkFileCount = 0;
}

std::string shortName(std::string_view name, size_t max) {
    name = name.substr(0, name.find('\0'));
    if (name.size() <= max) {
        return std::string(name);
    }
    // Cut on a character boundary: never inside a UTF-8 sequence.
    size_t cut = max;
    // name[cut] is the first byte to be dropped; while it continues a character, the cut moves
    // back. With max 4, "abc" followed by a two-byte letter and more text is cut at 3, giving
    // "abc...". The dots come on top of `max`.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(name.substr(0, cut)) + "...";
}

std::string lookupMessage(Lookup status, std::string_view dosName, char drive) {
    const std::string shown = shortName(dosName);
    if (drive == 0) {
        drive = splitDosPath(dosName).drive;
    }
    switch (status) {
        case Lookup::NotReady:
            return std::string("Not ready reading drive ") + drive;
        case Lookup::BadDrive:
            return "Invalid drive specification";
        case Lookup::NoPath:
            return "Path not found - " + shown;
        case Lookup::BadName:
            return "Invalid file name - " + shown;
        case Lookup::NotFound:
        case Lookup::Found:
            break;
    }
    return "File not found - " + shown;
}

pid_t start(const Program& p) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    short flags = 0;
    // Ignored signals and the signal mask both survive an exec. Without this reset the new program
    // would inherit whatever the present one ignores or blocks, and might not react to Ctrl-C.
    if (p.defaultSignals) {
        sigset_t dfl;
        sigemptyset(&dfl);
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGCHLD}) {
            sigaddset(&dfl, sig);
        }
        posix_spawnattr_setsigdefault(&attr, &dfl);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    }
    if (p.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attr, flags);
    // The folder is entered first, while its handle still has its number: a handle passed on as
    // 0, 1, 2 or 3 and up may take that number.
    if (p.cwdFolder >= 0) {
        posix_spawn_file_actions_addfchdir_np(&actions, p.cwdFolder);
    } else if (!p.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, p.cwd.c_str());
    }
    const std::array<int, 3> fds{p.in, p.out, p.err};
    for (int i = 0; i < 3; ++i) {
        if (fds[static_cast<size_t>(i)] >= 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[static_cast<size_t>(i)], i);
        }
    }
    // The handles passed on are first copied above every number they go to, so none is
    // overwritten before it is moved and each arrives without its close-on-exec flag.
    std::vector<Fd> moved;
    // With two handles to pass on, their final numbers are 3 and 4, so the copies are made at 5 or
    // higher. `moved` must live until after the spawn, because the child duplicates from these
    // copies.
    const int above = 3 + static_cast<int>(p.keep.size());
    for (size_t i = 0; i < p.keep.size(); ++i) {
        moved.emplace_back(::fcntl(p.keep[i], F_DUPFD_CLOEXEC, above));
        if (!moved.back()) {
            // The destroy calls may change errno, so the reason for the failure is saved around
            // them.
            const int e = errno;
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
            errno = e;
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, moved.back().get(), 3 + static_cast<int>(i));
    }
    // A held program is started through its handle's name in /proc, copied above every number
    // handed on. The kernel opens it before it closes the copy at the exec; a script's
    // interpreter opens that name only afterwards, so for a script the copy stays open. A file
    // without its execute bit runs from a sealed copy in memory: its own mode never changes.
    std::string path = p.path;
    Fd exe;
    if (p.file >= 0) {
        const Fd image = runnableImage(p.file);
        exe = Fd(
            image ? ::fcntl(image.get(), F_DUPFD_CLOEXEC, above + static_cast<int>(p.keep.size()))
                  : -1);
        if (!exe) {
            const int e = errno;
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
            errno = e;
            return -1;
        }
        char head[2] = {};
        if (::pread(exe.get(), head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!') {
            // Duplicating a handle onto its own number makes posix_spawn clear its close-on-exec
            // flag, so the interpreter can still open the /proc name after the exec. A plain dup2
            // would change nothing here.
            posix_spawn_file_actions_adddup2(&actions, exe.get(), exe.get());
        }
        path = "/proc/self/fd/" + std::to_string(exe.get());
    }
    std::vector<char*> argv;
    for (const auto& a : p.args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // An environment that is given but empty starts the program with no variables at all; only a
    // missing one falls back on this process's own.
    if (p.env) {
        for (const auto& e : *p.env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(),
                                 p.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number rather than setting errno, so it is copied there to
    // keep the promise made to callers.
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

int wait(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // 127 stands for "no status to be had", for example when `pid` is not a child of this process.
    // A program that itself exits with 127 looks the same. An end by SIGTERM, signal 15, gives
    // 143.
    if (r != pid) {
        return 127;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 127;
}

}  // namespace dos::host
