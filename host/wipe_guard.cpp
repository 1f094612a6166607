// The folders no wipe reaches and the files no copy replaces (see wipe_guard.h). Every comparison
// is made by device and inode of held handles, walking from a protected folder's handle up to the
// root through `..`: a folder holds a protected one when it is met on that way.
#include "host/wipe_guard.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "dos/names.h"
#include "dos/settings.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/tree.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

// The host's own folders. A drive mapped to any of them, or to a folder above one, is never wiped.
constexpr const char* kSystemFolders[] = {
    "/bin",      "/boot",      "/dev", "/etc",     "/home",    "/lib",     "/lib32",   "/lib64",
    "/libx32",   "/media",     "/mnt", "/opt",     "/proc",    "/root",    "/run",     "/sbin",
    "/snap",     "/srv",       "/sys", "/tmp",     "/usr",     "/usr/bin", "/usr/lib", "/usr/local",
    "/usr/sbin", "/usr/share", "/var", "/var/lib", "/var/log", "/var/tmp",
};

bool idOf(int fd, FolderId& id) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return false;
    }
    id = {st.st_dev, st.st_ino};
    return true;
}

bool idOf(const fs::path& p, FolderId& id) {
    const host::Fd held(p.empty() ? -1 : ::open(p.c_str(), O_PATH | O_CLOEXEC));
    return idOf(held.get(), id);
}

// True when the folder `f` is `protectedFolder` or one of the folders above it: the protected
// folder is held and its parents are opened from it in turn (each `..` of the one before), so no
// spelling of a name and no link on the way counts.
bool isOrHolds(const FolderId& f, const fs::path& protectedFolder) {
    host::Fd cur(::open(protectedFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    FolderId id;
    while (idOf(cur.get(), id)) {
        if (id == f) {
            return true;
        }
        host::Fd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        FolderId upId;
        if (!idOf(up.get(), upId) || upId == id) {
            return false;  // the root: its parent is itself
        }
        cur = std::move(up);
    }
    return false;
}

// $HOME and the home folder of the user's passwd entry.
std::vector<fs::path> userHomes() {
    std::vector<fs::path> homes;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        homes.emplace_back(home);
    }
    if (const passwd* pw = ::getpwuid(::getuid());
        pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
        homes.emplace_back(pw->pw_dir);
    }
    return homes;
}

}  // namespace

std::vector<fs::path> workingFolders(const Settings& s) {
    std::vector<fs::path> out = s.workFolders;
    if (!s.home.empty()) {
        out.push_back(s.home);
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && self.has_parent_path()) {
        out.push_back(self.parent_path());
    }
    return out;
}

WipeGuard wipeGuard(int folder, char drive, bool goesItself) {
    FolderId f;
    if (!idOf(folder, f)) {
        return WipeGuard::None;  // nothing there to wipe
    }
    FolderId root;
    if (idOf(fs::path("/"), root) && root == f) {
        return WipeGuard::HostRoot;
    }
    for (const char* system : kSystemFolders) {
        if (isOrHolds(f, system)) {
            return WipeGuard::SystemFolder;
        }
    }
    for (const Guarded& g : guardedFolders(drive)) {
        if (isOrHolds(f, g.folder)) {
            return g.why;
        }
    }
    // A folder that would go itself, mounted where it stands (another file system, or a bind
    // mount): the wipe does not remove it, nor empty it.
    if (goesItself) {
        const host::Fd parent(::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        host::MountOrigin origin;
        if (parent && host::mountOriginOf(parent.get(), origin) &&
            !host::sameMount(folder, origin)) {
            return WipeGuard::MountPoint;
        }
    }
    return WipeGuard::None;
}

WipeGuard wipeGuard(const fs::path& folder, char drive, bool goesItself) {
    const host::Fd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return held ? wipeGuard(held.get(), drive, goesItself) : WipeGuard::None;
}

std::string wipeRefusal(WipeGuard why, std::string_view shown) {
    const std::string what = "Access denied - " + std::string(shown);
    switch (why) {
        case WipeGuard::HostRoot:
            return what + " is the host's root folder; nothing deleted";
        case WipeGuard::SystemFolder:
            return what + " is or holds a system folder of the host; nothing deleted";
        case WipeGuard::WorkingFolder:
            return what + " holds the working folder; nothing deleted";
        case WipeGuard::UserHome:
            return what + " holds the user's home folder; nothing deleted";
        case WipeGuard::OtherDrive:
            return what + " holds the folder of another drive; nothing deleted";
        case WipeGuard::MountPoint:
            return what + " is a mount point or another file system; not deleted";
        case WipeGuard::None:
            break;
    }
    return {};
}

bool overlapsWorkingFolder(const Settings& s, const fs::path& folder) {
    FolderId f;
    if (!idOf(folder, f)) {
        return false;
    }
    for (const fs::path& w : workingFolders(s)) {
        FolderId wid;
        if (isOrHolds(f, w) || (idOf(w, wid) && isOrHolds(wid, folder))) {
            return true;
        }
    }
    return false;
}

bool isProgramInUse(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && isProgramInUse(st);
}

bool isProgramInUse(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    const FolderId target{st.st_dev, st.st_ino};
    FolderId id;
    if (idOf("/proc/self/exe", id) && id == target) {
        return true;
    }
    for (const fs::path& w : workingFolders(activeSettings())) {
        for (const char* program : {"COMMAND.COM", "ZENTIS.EXE"}) {
            if (idOf(entryIn(w, program), id) && id == target) {
                return true;
            }
        }
    }
    return false;
}

bool isProgramInUse(const host::Place& entry) {
    struct stat st {};
    return host::statEntry(entry, st) && isProgramInUse(st);
}

std::vector<Guarded> guardedFolders(char drive) {
    const Settings& s = activeSettings();
    std::vector<Guarded> out;
    for (fs::path& w : workingFolders(s)) {
        out.push_back({std::move(w), WipeGuard::WorkingFolder, {}});
    }
    for (fs::path& home : userHomes()) {
        out.push_back({std::move(home), WipeGuard::UserHome, {}});
    }
    for (char d = 'A'; d <= 'Z'; ++d) {
        const auto& other = s.drives[static_cast<size_t>(d - 'A')];
        if (other && d != upperChar(drive)) {
            out.push_back({*other, WipeGuard::OtherDrive, {}});
        }
    }
    std::vector<Guarded> held;
    for (Guarded& g : out) {
        if (idOf(g.folder, g.id)) {
            held.push_back(std::move(g));
        }
    }
    return held;
}

const Guarded* findGuarded(const std::vector<Guarded>& guarded, const struct stat& st) {
    for (const Guarded& g : guarded) {
        if (g.id == FolderId{st.st_dev, st.st_ino}) {
            return &g;
        }
    }
    return nullptr;
}

}  // namespace dos
