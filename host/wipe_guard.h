// What may never be wiped, and what may never be replaced.
//
// On a DOS machine DELTREE A:\ empties a floppy. Here drive A: is a host folder, and a drive map
// made by mistake could point it at the working folder, at the user's home or at the host's own
// folders. A wipe (DELTREE, DEL *.*, the disk menu's fresh disk) therefore first asks this guard.
// A folder is never wiped when it is, or holds:
//   - the host's root or one of its system folders (/etc, /usr, /var, /home, /tmp and the like);
//   - a folder the program runs in (where ZENTIS.EXE was started, the folder of the settings, the
//     folder of the running executable);
//   - the user's home folder ($HOME and the home of the user's passwd entry);
//   - the folder of another mapped drive.
// Folders are compared by device and inode, so a second spelling, a link or a bind mount of a
// protected folder is that folder. A wipe also never crosses into another file system nor removes
// a mount point (see host::removeTree): a folder mounted below a drive is left as it is.
//
// The running command interpreter and the program's executables in the working folders are never
// replaced by a copy (isProgramInUse).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dos/settings_file.h"
#include "host/entries.h"

namespace dos {

// Why a folder may not be wiped. Each reason has one message (wipeRefusal).
enum class WipeGuard {
    None,
    HostRoot,       // the host's root folder
    SystemFolder,   // is or holds a system folder of the host
    WorkingFolder,  // is or holds a folder the program runs in
    UserHome,       // is or holds the user's home folder
    OtherDrive,     // is or holds the folder of another mapped drive
    MountPoint,     // a folder of another file system, or a mount point
};

// Whether the folder held by `folder` may be wiped, checked against the active settings. `drive`
// is the drive the wipe was asked for (0 when none): its own folder is no other drive's.
// `goesItself`: the folder is to be removed, not only emptied; a mount point (a folder on another
// mount than the folder that holds it) is then refused as MountPoint.
WipeGuard wipeGuard(int folder, char drive = 0, bool goesItself = false);
// The same for host folder `folder`, opened first (None when it is not there).
WipeGuard wipeGuard(const std::filesystem::path& folder, char drive = 0, bool goesItself = false);

// The message that tells the user why `shown` (the DOS name as given) was not wiped.
std::string wipeRefusal(WipeGuard why, std::string_view shown);

// The folders the program runs in: every work folder and the home of `s`, and the folder of the
// running executable.
std::vector<std::filesystem::path> workingFolders(const Settings& s);

// True when host folder `folder` is, holds or lies inside one of the working folders of `s`: no
// disk may be made there (a fresh disk is wiped, and SYS writes COMMAND.COM onto it).
bool overlapsWorkingFolder(const Settings& s, const std::filesystem::path& folder);

// True when the entry at host path `file` (not followed when it is a link) is the running
// executable or COMMAND.COM or ZENTIS.EXE of a working folder of the active settings.
bool isProgramInUse(const std::filesystem::path& file);
// The same for an entry already looked at (its lstat).
bool isProgramInUse(const struct stat& st);
// The same for an entry of a held folder (the entry itself: a link is no program). Every command
// that would replace or write a file (COPY, SYS, a redirection) asks this first.
bool isProgramInUse(const host::Place& entry);

// A folder's identity for comparisons that names cannot fool.
struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FolderId&) const = default;
};

// A folder no wipe enters, even one reached below a drive's root, and why.
struct Guarded {
    std::filesystem::path folder;
    WipeGuard why = WipeGuard::None;
    FolderId id;
};
// The working folders, the user's homes and the folders of every drive other than `drive`, each
// with its reason; those that are not there are left out.
std::vector<Guarded> guardedFolders(char drive);
// The guarded folder that the folder looked at (`st`) is, or nullptr.
const Guarded* findGuarded(const std::vector<Guarded>& guarded, const struct stat& st);

}  // namespace dos
