// DOS names on a Linux file system.
//
// DOS file names are case-insensitive, use backslashes, may start with a drive letter, and may hold
// the wildcards * and ? (AV.*, *.DAT). This file is the only place that turns such a name into a
// host path. A name is looked up component by component: within a folder, a component matches the
// entry of the same name regardless of case (an exact match wins when several differ only in
// case). A component that does not exist yet keeps its spelling as written, so a new file gets the
// name as the user typed it.
//
// Drives come from the active settings (settings.h). DOS keeps a current folder for each drive. In
// a program the current drive's is the process's own current folder; the command interpreter keeps
// them all here (keepDriveState, LineFolders). A name without a drive is relative to the current
// folder; a name starting with a backslash but without a drive is rooted at the current drive. A
// floppy drive letter that is not mapped, and a mapped drive whose folder is gone or is no folder,
// behave as a drive with no disk in it. A current folder that lies on no drive is no drive's root:
// a name without a drive reaches nothing through it.
//
// A name never leads out of its drive's folder: `..` stops at the root, a link to a folder outside
// the drive is not entered, and a link to a file is the entry itself (reads go through it; writes,
// deletes and renames act on the link, never on what it points to). The DOS devices (CON, NUL,
// PRN, AUX, LPTn, COMn), in any folder and with any extension, are devices.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

namespace host {
class DriveStep;
}

// ---- Upper case, as DOS compares and shows names ----
char upperChar(char c);
std::string upper(std::string_view s);
bool sameName(std::string_view a, std::string_view b);  // equal regardless of case

// ---- The drive map ----

// Host folder of a drive letter (either case); nullopt when the drive is not mapped or the
// character is no drive letter.
const std::optional<std::filesystem::path>& driveRoot(char drive);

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
// Makes the drive state this process's own (the command interpreter's): the current drive and its
// folder are taken from the process's current folder now, and from then on kept here, each drive's
// current folder remembered by its path below the drive's root and opened beneath the drive again
// for each command line (LineFolders).
void keepDriveState();
// Forgets the current drive and every remembered current folder (each drive back at its root).
void resetDriveState();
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
    std::unique_ptr<host::DriveStep> drives_;
};
// True when host folder `folder` is the current folder of some drive or holds one.
bool holdsCurrentFolder(const std::filesystem::path& folder);

// ---- Resolving one name ----

enum class Lookup {
    Found,     // the name exists (file, folder, device or other entry)
    NotFound,  // the folder exists, the last component does not: `path` is where it would be
    NoPath,    // a folder on the way does not exist (or cannot be entered)
    NotReady,  // a floppy drive letter (A:, B:) with no folder mapped: no disk in the drive
    BadDrive,  // any other drive letter that is not mapped
    BadName,   // a character no DOS name can hold (a NUL byte)
};

enum class Kind {
    None,    // not found
    File,    // a file that can be read (through a link, wherever it points)
    Folder,  // a folder that can be entered
    Device,  // a DOS device; see `device`
    Other,   // anything else: a link to a folder outside the drive, a dangling link, a host device
};

enum class Device { None, Con, Nul, Prn, Aux };

struct Resolved {
    Lookup status = Lookup::NoPath;
    // Host path of the entry itself (a link stays a link); meaningful for Found and NotFound.
    std::filesystem::path path;
    char drive = 0;  // upper-case drive letter the name lies on, 0 when none applies
    Kind kind = Kind::None;
    Device device = Device::None;
    std::filesystem::path folder;  // for Kind::Folder: the folder to enter (links followed)
    std::filesystem::path root;    // host folder of the drive the name lies on

    bool found() const { return status == Lookup::Found; }
    bool isFile() const { return status == Lookup::Found && kind == Kind::File; }
    bool isFolder() const { return status == Lookup::Found && kind == Kind::Folder; }
    bool isDevice() const { return status == Lookup::Found && kind == Kind::Device; }
    // The drive's root folder itself.
    bool isRoot() const;
};

// Resolves one DOS name (no wildcards) to a host path.
Resolved resolve(std::string_view dosName);

// Host path of an existing file (or folder) named by `dosName`, if there is one.
std::optional<std::filesystem::path> findExisting(std::string_view dosName);

// The device a DOS name stands for (by its last component), Device::None for a file name.
Device deviceOf(std::string_view dosName);
// DOS's name of a device, as messages show it ("PRN").
std::string deviceName(std::string_view dosName);

// The entry named `name` in the same folder as an existing or new entry `at` (for a rename or a
// copy's target): the existing entry of that name regardless of case, else the name as written.
Resolved sibling(const Resolved& at, std::string_view name);
// The entry named `name` in a resolved folder (a copy into it), found the same way; a folder
// reached through a link gets the entry in the folder the link leads to.
Resolved inFolder(const Resolved& folder, std::string_view name);

// ---- Wildcards ----

// True when `name` matches the DOS wildcard `pattern` (* and ?, case-insensitive). As in DOS, a
// pattern without a dot also matches names with no extension only as written ("*" matches all,
// "*.*" matches all, "AV.*" matches AV and AV.ZIP, "*.DAT" matches X.DAT but not X.DATA).
bool wildcardMatch(std::string_view pattern, std::string_view name);
bool hasWildcards(std::string_view dosName);

// The name a rename or a copy by pattern gives `name`: each ? takes the character of `name` at
// its place, a * the rest of the name (or extension), any other character stands for itself
// ("*.BAK" makes A.TXT into A.BAK, "?.OLD" makes B.TXT into B.OLD).
std::string applyPattern(std::string_view pattern, std::string_view name);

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

// ---- DOS forms ----

// The DOS form of a host path, e.g. C:\WORK\SCAN, when it lies on a mapped drive.
std::optional<std::string> toDosPath(const std::filesystem::path& host);
// The same on a given drive; nullopt when the path does not lie on it.
std::optional<std::string> toDosPath(const std::filesystem::path& host, char drive);

// Splits "C:\A\B.TXT" into its drive ('C' or 0), and its components without separators;
// `rooted` tells whether it started at the root of its drive.
struct DosPathParts {
    char drive = 0;
    bool rooted = false;
    std::vector<std::string> components;
};
DosPathParts splitDosPath(std::string_view dosName);
// The part of a DOS name before its last component ("A:\X\" of "A:\X\*.*", "A:" of "A:*.*").
std::string folderPart(std::string_view dosName);
// The last component of a DOS name ("*.*" of "A:\X\*.*").
std::string lastPart(std::string_view dosName);

// The entry of host folder `folder` that the single DOS name `name` stands for: the existing entry
// of that name regardless of case (exact case preferred), else folder/name as written.
std::filesystem::path entryIn(const std::filesystem::path& folder, std::string_view name);

}  // namespace dos
