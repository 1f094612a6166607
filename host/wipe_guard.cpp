// The folders no wipe reaches and the files no copy replaces (see wipe_guard.h). Every comparison
// is made by device and inode of what the names lead to, walking from a protected folder up to the
// root: a folder holds a protected one when it is met on that way.
#include "host/wipe_guard.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "dos/names.h"
#include "dos/settings.h"
#include "host/entries.h"
#include "host/lookup.h"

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

bool idOf(const fs::path& p, FolderId& id) {
    struct stat st {};
    if (p.empty() || ::stat(p.c_str(), &st) != 0) {
        return false;
    }
    id = {st.st_dev, st.st_ino};
    return true;
}

// True when the folder `f` is `protectedFolder` or one of the folders above it.
bool isOrHolds(const FolderId& f, const fs::path& protectedFolder) {
    std::error_code ec;
    fs::path cur = fs::canonical(protectedFolder, ec);
    if (ec) {
        return false;
    }
    for (;;) {
        FolderId id;
        if (idOf(cur, id) && id == f) {
            return true;
        }
        if (cur == cur.root_path() || cur.empty()) {
            return false;
        }
        cur = cur.parent_path();
    }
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

WipeGuard wipeGuard(const fs::path& folder, char drive) {
    FolderId f;
    if (!idOf(folder, f)) {
        return WipeGuard::None;  // nothing there to wipe
    }
    FolderId root;
    if (idOf("/", root) && root == f) {
        return WipeGuard::HostRoot;
    }
    for (const char* system : kSystemFolders) {
        if (isOrHolds(f, system)) {
            return WipeGuard::SystemFolder;
        }
    }
    const Settings& s = activeSettings();
    for (const fs::path& w : workingFolders(s)) {
        if (isOrHolds(f, w)) {
            return WipeGuard::WorkingFolder;
        }
    }
    for (const fs::path& home : userHomes()) {
        if (isOrHolds(f, home)) {
            return WipeGuard::UserHome;
        }
    }
    for (char d = 'A'; d <= 'Z'; ++d) {
        const auto& other = s.drives[static_cast<size_t>(d - 'A')];
        if (other && d != upperChar(drive) && isOrHolds(f, *other)) {
            return WipeGuard::OtherDrive;
        }
    }
    return WipeGuard::None;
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

std::vector<FolderId> guardedFolders(char drive) {
    const Settings& s = activeSettings();
    std::vector<fs::path> folders = workingFolders(s);
    for (const fs::path& home : userHomes()) {
        folders.push_back(home);
    }
    for (char d = 'A'; d <= 'Z'; ++d) {
        const auto& other = s.drives[static_cast<size_t>(d - 'A')];
        if (other && d != upperChar(drive)) {
            folders.push_back(*other);
        }
    }
    std::vector<FolderId> ids;
    for (const fs::path& f : folders) {
        FolderId id;
        if (idOf(f, id)) {
            ids.push_back(id);
        }
    }
    return ids;
}

}  // namespace dos
