// The resident engine's place (see resident_place.h).
#include "tools/scanpm/resident_place.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "dos/settings_file.h"
#include "tools/scanpm/kernel_wait.h"

namespace scanpm {

namespace fs = std::filesystem;
using dos::host::Fd;

namespace {

// The file of the user's home that names the base made by mkdtemp.
constexpr const char* kRecord = ".zentis-engine";
// The place's lock and state files.
constexpr const char* kLockFile = "lock";
constexpr const char* kStateFile = "state";

std::string errnoText(int e) {
    return std::strerror(e);
}

}  // namespace

// The path is resolved first, so a link to the scanner's folder and the folder itself give the
// same name and so the same engine; a path that cannot be resolved is hashed as given. The hash is
// printed as 16 hex digits, which makes the name 23 characters whatever the path's length.
std::string residentFolderName(const fs::path& scannerFolder) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(scannerFolder, ec);
    const std::string key = (ec ? scannerFolder : canonical).string();
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : key) {
        h = (h ^ c) * 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "engine-%016llx", static_cast<unsigned long long>(h));
    return name;
}

namespace {

// A folder opened by its name, its last part never followed as a link.
Fd openFolder(int at, const std::string& name) {
    // On failure errno is left for openResidentPlace, which tells a missing folder (ENOENT) from a
    // link (ELOOP or ENOTDIR) by it.
    return Fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The user's home, checked: the user's own, written by nobody else.
std::variant<Fd, std::string> openHome() {
    std::string home;
    // A relative HOME is passed over like an unset one, since it would mean another folder in each
    // working directory; the password file is asked instead.
    if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
        home = h;
    } else {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
            // pw_dir points into buf, so it is copied before buf goes out of scope.
            home = found->pw_dir;
        }
    }
    if (home.empty()) {
        return std::string(
            "this user has no home folder to record the resident engine's folder in");
    }
    Fd fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return "the home folder " + home + " cannot be opened: " + errnoText(errno);
    }
    // Being readable by others is accepted, being writable by group or others is not: 0755 passes,
    // 0775 is refused. Whoever can write here could replace the record and so choose the base.
    if (st.st_uid != ::getuid() || (st.st_mode & 022) != 0) {
        return "the home folder " + home + " is not this user's own";
    }
    return fd;
}

// The base named in the record, when the record and the base are the user's own.
Fd recordedBase(int home, std::string& path) {
    // Any doubt about the record gives an empty handle rather than an error, and the caller then
    // makes a new base or reports none. `path` may already be filled in by then, so it counts only
    // together with a valid handle.
    const Fd record(::openat(home, kRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!record || ::fstat(record.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::getuid() || (st.st_mode & 022) != 0) {
        return Fd();
    }
    char text[4096];
    const ssize_t n = ::read(record.get(), text, sizeof text);
    // One byte or less cannot hold a path and its newline, and a full buffer may be a path cut
    // short, so both are refused.
    if (n <= 1 || n == static_cast<ssize_t>(sizeof text)) {
        return Fd();
    }
    path.assign(text, static_cast<size_t>(n));
    while (!path.empty() && path.back() == '\n') {
        path.pop_back();
    }
    // makeBase ends the record with a newline, which is stripped above; a newline still inside
    // means more than one line, which is not a record.
    if (path.empty() || path.front() != '/' || path.find('\n') != std::string::npos) {
        return Fd();
    }
    Fd base(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string ignored;
    // The recorded name may have been removed and taken by someone else since, so the folder now
    // behind it is checked through the open handle.
    if (!base || !isOwnPrivateFolder(base.get(), path, ignored)) {
        return Fd();
    }
    return base;
}

// A new base made by mkdtemp in TMPDIR (else /tmp), and recorded in the home. When another
// SCANPM recorded one first, that one is used.
std::variant<Fd, std::string> makeBase(int home, std::string& path) {
    const char* tmp = std::getenv("TMPDIR");
    std::string parent = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    // Trailing slashes go, but a lone "/" stays: "/var/tmp//" becomes "/var/tmp".
    while (parent.size() > 1 && parent.back() == '/') {
        parent.pop_back();
    }
    std::string made = parent + "/zentis-engine-XXXXXX";
    // mkdtemp writes the name it chose over the X's in `made` itself and creates the folder with
    // mode 0700, which isOwnPrivateFolder asks for.
    if (::mkdtemp(made.data()) == nullptr) {
        return "no private folder can be made in " + parent + ": " + errnoText(errno);
    }
    Fd base(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string why;
    if (!base || !isOwnPrivateFolder(base.get(), made, why)) {
        ::rmdir(made.c_str());
        // `why` is still empty only when the open failed, as a failed check fills it in.
        return why.empty() ? "the folder " + made + " cannot be opened" : why;
    }
    // The process number keeps two SCANPMs that make a base at the same time from writing the same
    // temporary file.
    const std::string fresh = std::string(kRecord) + ".new-" + std::to_string(::getpid());
    const Fd out(
        ::openat(home, fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = made + "\n";
    const bool written =
        out && ::write(out.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    std::string recorded;
    // A first record is made without replacing one made meanwhile; a stale one is replaced.
    bool placed = false;
    // A record that exists here is one recordedBase could not use, so renaming over it is right;
    // the link itself is looked at, so a dangling one counts as existing too.
    if (written && ::faccessat(home, kRecord, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        placed = ::renameat(home, fresh.c_str(), home, kRecord) == 0;
    } else if (written) {
        // linkat fails with EEXIST when the name is taken, where renameat would silently replace
        // it. That error is what leads to the other SCANPM's base below.
        placed = ::linkat(home, fresh.c_str(), home, kRecord, 0) == 0;
    }
    // Kept now, because the unlinkat and rmdir calls that follow may change errno.
    const int e = errno;
    if (placed) {
        ::unlinkat(home, fresh.c_str(), 0);
        path = made;
        return base;
    }
    ::unlinkat(home, fresh.c_str(), 0);
    ::rmdir(made.c_str());
    // Another SCANPM's record came first. This one's folder is already removed, and the other's is
    // read and checked like any recorded base, so both end up in the same one.
    if (written && e == EEXIST) {
        if (Fd theirs = recordedBase(home, recorded)) {
            path = recorded;
            return theirs;
        }
    }
    return "the resident engine's folder cannot be recorded in the home folder: " + errnoText(e);
}

}  // namespace

std::string ResidentPlace::through(const std::string& rel) const {
    // With the handle 7 and "d/sock" this gives "/proc/self/fd/7/d/sock". It holds while this
    // object keeps the handle open, and in this process alone: in another, "self" is that other
    // process.
    return "/proc/self/fd/" + std::to_string(folder_.get()) + "/" + rel;
}

// A missing file and an empty one both give an empty text, so a caller that must tell them apart
// cannot use this.
std::string readAt(int folder, const std::string& name) {
    const Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string out;
    char buf[65536];
    ssize_t n;
    while (fd && (n = ::read(fd.get(), buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The rename swaps the file in one step, so a reader sees the old text or the new one and no
// half-written state. The temporary name depends on `name` alone, so two writers of the same file
// must be kept apart by their callers.
bool writeWholeAt(int folder, const std::string& name, const std::string& text) {
    const std::string tmp = name + ".new";
    const Fd out(
        ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    size_t done = 0;
    while (out && done < text.size()) {
        // write may take less than it was given; the rest is offered again, and an error or zero
        // leaves `done` short, which counts as failure below.
        const ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!out || done < text.size() || ::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) {
        ::unlinkat(folder, tmp.c_str(), 0);
        return false;
    }
    return true;
}

void PlaceLock::share() const {
    ::flock(fd_.get(), LOCK_SH);
}

// The lock file is not created here, so a folder without one gives no lock.
PlaceLock PlaceLock::tryExclusive(int folder) {
    Fd fd(::openat(folder, kLockFile, O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        return PlaceLock(std::move(fd));
    }
    return PlaceLock();
}

// Each round opens the lock file, waits for the lock and then checks that the file is still the
// place's; otherwise the place is opened anew and the round repeated. When `stopped` ends it, the
// lock is empty and `error` is left as it was, which tells an interruption from a failure.
PlaceLock ResidentPlace::lock(const fs::path& scannerFolder, bool shared,
                              const std::function<bool()>& stopped, std::string& error) {
    while (!stopped()) {
        Fd fd(::openat(folder_.get(), kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        // Even with O_CREAT, ENOENT comes back when the folder behind the handle has been removed.
        // That is no error here: the place is made again below.
        if (!fd && errno != ENOENT) {
            error = "The resident engine's lock cannot be opened: " + errnoText(errno) + ".";
            return PlaceLock();
        }
        if (fd) {
            // The kernel tells no one when a lock is let go: it is asked again at each tick.
            KernelWait().until(
                [&] { return ::flock(fd.get(), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0; },
                kNoDeadline, stopped, std::chrono::milliseconds(10));
            // The lock can be won on a file its last holder unlinked before letting go, while
            // others lock a new file of the same name. Leaving this block closes the handle, and
            // the lock goes with it.
            if (!stopped() && isLockFile(fd.get())) {
                return PlaceLock(std::move(fd));
            }
        }
        // This replaces the object's own handles, so a number from fd() or a path from through()
        // taken before the call must not be used after it.
        auto again = openResidentPlace(scannerFolder, true);
        if (auto* why = std::get_if<std::string>(&again)) {
            error = *why;
            return PlaceLock();
        }
        *this = std::move(std::get<ResidentPlace>(again));
    }
    return PlaceLock();
}

// One attempt without waiting. Being const, it cannot reopen a place that was removed, so that
// case gives no lock.
PlaceLock ResidentPlace::tryLock() const {
    Fd fd(::openat(folder_.get(), kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && isLockFile(fd.get())) {
        return PlaceLock(std::move(fd));
    }
    return PlaceLock();
}

bool ResidentPlace::isLockFile(int fd) const {
    struct stat held {
    }, now{};
    // An inode number is not given again while a handle holds the file open, so an equal inode and
    // device mean the very same file.
    return ::fstat(fd, &held) == 0 &&
           ::fstatat(folder_.get(), kLockFile, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_ino == now.st_ino && held.st_dev == now.st_dev;
}

// The lock file goes first, since a folder can be removed only when empty; if anything else is
// still in it, the folder stays. Both go while the lock is held, so a scan that gets the old lock
// afterwards finds by isLockFile that it is void.
void ResidentPlace::giveUp(PlaceLock lock) const {
    ::unlinkat(fd(), kLockFile, 0);
    ::unlinkat(base(), name().c_str(), AT_REMOVEDIR);
    lock = PlaceLock();
}

// The text is read as a word followed by its value, in any order, and an unknown word refuses the
// whole state. A number that cannot be read ends the loop, and the fields not reached keep their
// defaults for the check at the end.
std::optional<EngineState> readEngineState(int folder) {
    std::istringstream in(readAt(folder, kStateFile));
    EngineState s;
    std::string word;
    while (in >> word) {
        if (word == "keeper") {
            in >> s.keeper;
        } else if (word == "started") {
            in >> s.started;
        } else if (word == "daemons") {
            in >> s.daemons;
        } else if (word == "folder") {
            in >> s.folder;
        } else if (word == "key") {
            in >> s.key;
        } else if (word == "dat") {
            DatFile d;
            in >> d.signatures >> d.format;
            // The name is the rest of the line, since it may contain spaces: in "dat 1200 fmt MY
            // SET.DAT" this drops the one space after "fmt", and getline takes "MY SET.DAT".
            in.get();
            std::getline(in, d.name);
            s.dats.push_back(d);
        } else {
            return std::nullopt;
        }
    }
    // The folder must be a plain name directly in the place: a slash or a leading dot, and with it
    // "..", would lead elsewhere. A zero keeper or start time means its line was missing or
    // unreadable.
    if (s.keeper <= 0 || s.started == 0 || s.folder.empty() ||
        s.folder.find('/') != std::string::npos || s.folder.front() == '.' || s.key.empty() ||
        s.daemons < 1 || s.daemons > dos::kMostEngineDaemons) {
        return std::nullopt;
    }
    return s;
}

void removeEngineState(int folder) {
    ::unlinkat(folder, kStateFile, 0);
}

// The order of words here must match what readEngineState takes. Folder, key and format are read
// back as single words and so must hold no space; a DAT's name may, but no newline.
bool ResidentPlace::writeState(const EngineState& s) const {
    std::string t = "keeper " + std::to_string(s.keeper) + "\nstarted " +
                    std::to_string(s.started) + "\ndaemons " + std::to_string(s.daemons) +
                    "\nfolder " + s.folder + "\nkey " + s.key + "\n";
    for (const auto& d : s.dats) {
        t += "dat " + std::to_string(d.signatures) + " " + d.format + " " + d.name + "\n";
    }
    return writeWholeAt(fd(), kStateFile, t);
}

// The handle is examined, not the name, so what passes is the very folder used afterwards. `why`
// is written only on failure.
bool isOwnPrivateFolder(int fd, const std::string& what, std::string& why) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = what + " cannot be examined: " + errnoText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = what + " is not a folder";
    } else if (st.st_uid != ::getuid()) {
        why = what + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = what + " has mode " + mode + ", not 0700";
    } else {
        return true;
    }
    return false;
}

std::variant<ResidentPlace, std::string> openResidentPlace(const fs::path& scannerFolder, bool make,
                                                           bool* missing) {
    if (missing != nullptr) {
        *missing = false;
    }
    std::string basePath;
    Fd base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime == '/') {
        base = Fd(::open(runtime, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::string ignored;
        // An unsuitable runtime folder is no error: the handle is dropped, and the base recorded
        // in the home is used instead.
        if (base && isOwnPrivateFolder(base.get(), runtime, ignored)) {
            basePath = runtime;
        } else {
            base.reset();
        }
    }
    if (!base) {
        auto home = openHome();
        if (auto* why = std::get_if<std::string>(&home)) {
            return "The resident engine has no private folder: " + *why + ".";
        }
        // A borrowed number: `home` owns the handle and must outlive the calls that use it.
        const int homeFd = std::get<Fd>(home).get();
        base = recordedBase(homeFd, basePath);
        if (!base && !make) {
            if (missing != nullptr) {
                *missing = true;
            }
            return std::string("The resident engine has no folder.");
        }
        if (!base) {
            auto made = makeBase(homeFd, basePath);
            if (auto* why = std::get_if<std::string>(&made)) {
                return "The resident engine has no private folder: " + *why + ".";
            }
            base = std::move(std::get<Fd>(made));
        }
    }
    const std::string name = residentFolderName(scannerFolder);
    const fs::path path = fs::path(basePath) / name;
    bool made = false;
    if (make) {
        // A folder that exists already is fine at this point; it goes through the same checks
        // below as a new one.
        if (::mkdirat(base.get(), name.c_str(), 0700) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            return "The resident engine's folder " + path.string() +
                   " cannot be made: " + errnoText(errno) + ".";
        }
    }
    Fd folder = openFolder(base.get(), name);
    if (!folder) {
        if (errno == ENOENT) {
            if (missing != nullptr) {
                *missing = true;
            }
            return "The resident engine has no folder " + path.string() + ".";
        }
        return "The resident engine's folder " + path.string() +
               (errno == ELOOP || errno == ENOTDIR ? std::string(" is not a folder but a link")
                                                   : " cannot be opened: " + errnoText(errno)) +
               ": the resident engine is not used.";
    }
    // Only a folder made by this call has its mode set; an older one with another mode is refused
    // below, not repaired.
    if (made) {
        ::fchmod(folder.get(), 0700);  // whatever the umask
    }
    std::string why;
    if (!isOwnPrivateFolder(folder.get(), "The resident engine's folder " + path.string(), why)) {
        return why + ": the resident engine is not used.";
    }
    // Both handles move into the place, which keeps them open for as long as it lives, so later
    // calls reach the folders checked here even if their names change.
    return ResidentPlace(std::move(base), std::move(folder), name, path);
}

}  // namespace scanpm
