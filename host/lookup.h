// Looking DOS names up on the drives: the current drive and each drive's current folder, and the
// walk that turns a DOS name into a host path (the rules of the names are dos/names.h). Every
// folder on the way is found without regard to case and opened beneath the drive's held folder, so
// no name leads out of its drive.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/names.h"

namespace dos {

namespace host {
class DriveStep;
class Drives;
}  // namespace host

// The current drive: the one last made current with switchDrive, else the mapped drive whose
// folder holds the current folder (longest match), else 'C'.
char currentDrive();
// The host folder of a drive's current folder; empty when the drive is not mapped or the current
// folder of the current drive has gone.
std::filesystem::path currentFolderOf(char drive);
// Makes host folder `folder` (a folder on `drive`) the current folder of `drive`; for the current
// drive that is the process's current folder. False when it cannot be entered.
bool setCurrentFolder(char drive, const std::filesystem::path& folder);
// Makes `drive` the current drive, in the folder it last had (its root when that has gone).
bool switchDrive(char drive);
// Makes the drive state this process's own (the command interpreter's), in the program's Drives
// (host/drives.h): the current drive and its folder are taken from the process's current folder
// now, and from then on kept there, each drive's current folder remembered by its path below the
// drive's root and opened beneath the drive again for each command line (LineFolders). Without
// a Drives nothing is kept, and setCurrentFolder and switchDrive fail.
void keepDriveState();
// The held current folder of the current drive while a line runs (what a program started then
// starts in); -1 outside a line.
int currentFolderHandle();

// Lets go, in the middle of a line, of every drive and current folder the line holds, as the
// interpreter does while it waits for a key (PAUSE): the disk may be changed meanwhile. What the
// line does next opens them again.
void letGoOfDrives();

// The drives and current folders of one command line. While it lives, each drive is opened once
// from the drive map (host::DriveStep) and each drive's current folder beneath it, the current
// drive's becoming the process's current folder; when it goes, all of them are closed and the
// process's current folder leaves the drives, so nothing holds a disk between lines. A line
// inside another (a line of a batch file) lets go of what the outer one held.
class LineFolders {
  public:
    LineFolders();
    ~LineFolders();
    LineFolders(const LineFolders&) = delete;
    LineFolders& operator=(const LineFolders&) = delete;

  private:
    host::Drives* drives_;  // the program's; nullptr when it made none (nothing is then held)
    std::unique_ptr<host::DriveStep> step_;
};
// True when host folder `folder` is the current folder of some drive or holds one.
bool holdsCurrentFolder(const std::filesystem::path& folder);

// Resolves one DOS name (no wildcards) to a host path.
Resolved resolve(std::string_view dosName);

// Host path of an existing file (or folder) named by `dosName`, if there is one.
std::optional<std::filesystem::path> findExisting(std::string_view dosName);

// The entry named `name` in the same folder as an existing or new entry `at` (for a rename or a
// copy's target): the existing entry of that name regardless of case, else the name as written.
Resolved sibling(const Resolved& at, std::string_view name);
// The entry named `name` in a resolved folder (a copy into it), found the same way; a folder
// reached through a link gets the entry in the folder the link leads to.
Resolved inFolder(const Resolved& folder, std::string_view name);

// Expands a DOS name that may hold wildcards in its last component into the existing regular
// files it names, sorted by name. A name without wildcards gives that one file when it exists.
struct Expansion {
    Lookup status = Lookup::NoPath;  // status of the folder part (Found when it exists)
    std::vector<std::filesystem::path> files;
    Resolved folder;  // the folder the files lie in
};
Expansion expand(std::string_view dosName);

// The entries of a folder (resolved as a folder) whose names match `pattern`, as resolved names:
// what DIR, DELTREE and the like walk.
std::vector<Resolved> entriesOf(const Resolved& folder, std::string_view pattern);

// The entry of host folder `folder` that the single DOS name `name` stands for: the existing entry
// of that name regardless of case (exact case preferred), else folder/name as written.
std::filesystem::path entryIn(const std::filesystem::path& folder, std::string_view name);

}  // namespace dos
