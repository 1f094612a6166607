// DOS names on a Linux file system.
//
// DOS file names are case-insensitive, use backslashes, may start with a drive letter, and may hold
// the wildcards * and ? (AV.*, *.DAT). This file holds the rules of such names; host/lookup.h is
// the only place that turns one into a host path, through the drives' held folders. A name is
// looked up component by component: within a folder, a component matches the
// entry of the same name regardless of case (an exact match wins when several differ only in
// case). A component that does not exist yet keeps its spelling as written, so a new file gets the
// name as the user typed it.
//
// Drives come from the active settings (settings.h). DOS keeps a current folder for each drive. In
// a program the current drive's is the process's own current folder; the command interpreter keeps
// them all (keepDriveState, LineFolders in host/lookup.h). A name without a drive is relative to
// the current folder; a name starting with a backslash but without a drive is rooted at the current
// drive. A floppy drive letter that is not mapped, and a mapped drive whose folder is gone or is no
// folder, behave as a drive with no disk in it. A current folder that lies on no drive is no
// drive's root: a name without a drive reaches nothing through it.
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

// ---- Upper case, as DOS compares and shows names ----
char upperChar(char c);
std::string upper(std::string_view s);
bool sameName(std::string_view a, std::string_view b);  // equal regardless of case

// ---- The drive map ----

// Host folder of a drive letter (either case); nullopt when the drive is not mapped or the
// character is no drive letter.
const std::optional<std::filesystem::path>& driveRoot(char drive);

// ---- Host paths, compared by their names ----

// True when `inner` is `outer` or lies below it, whole components compared (lexically).
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);
// The path of `inner` relative to `outer` ("" for `outer` itself), when it lies within it.
std::optional<std::filesystem::path> relativeWithin(const std::filesystem::path& inner,
                                                    const std::filesystem::path& outer);
// The canonical form of `p`, or its lexical normal form when it cannot be had (it is gone).
std::filesystem::path canonicalOr(const std::filesystem::path& p);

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

// The device a DOS name stands for (by its last component), Device::None for a file name.
Device deviceOf(std::string_view dosName);
// DOS's name of a device, as messages show it ("PRN").
std::string deviceName(std::string_view dosName);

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

}  // namespace dos
