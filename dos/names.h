// DOS names on a Linux file system.
//
// DOS file names are case-insensitive, use backslashes, may start with a drive letter, and may hold
// the wildcards * and ? (AV.*, *.DAT). This file is the only place that turns such a name into a
// host path. A name is looked up component by component: within a folder, a component matches the
// entry of the same name regardless of case (an exact match wins when several differ only in
// case). A component that does not exist yet keeps its spelling as written, so a new file gets the
// name as the user typed it.
//
// Drives come from the active settings (settings.h). A name without a drive is relative to the
// current folder of the process; a name starting with a backslash but without a drive is rooted at
// the current drive (the mapped drive whose folder holds the current folder, else C:). A drive
// letter that is not mapped behaves as a drive with no disk in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

enum class Lookup {
    Found,     // the name exists (file or folder)
    NotFound,  // the folder exists, the last component does not: `path` is where it would be
    NoPath,    // a folder on the way does not exist
    NotReady,  // a floppy drive letter (A:, B:) with no folder mapped: no disk in the drive
    BadDrive,  // any other drive letter that is not mapped
};

struct Resolved {
    Lookup status = Lookup::NoPath;
    std::filesystem::path path;  // host path; meaningful for Found and NotFound
    char drive = 0;              // upper-case drive letter the name lies on, 0 when none applies
};

// Resolves one DOS name (no wildcards) to a host path.
Resolved resolve(std::string_view dosName);

// Host path of an existing file (or folder) named by `dosName`, if there is one.
std::optional<std::filesystem::path> findExisting(std::string_view dosName);

// True when `name` matches the DOS wildcard `pattern` (* and ?, case-insensitive). As in DOS, a
// pattern without a dot also matches names with no extension only as written ("*" matches all,
// "*.*" matches all, "AV.*" matches AV and AV.ZIP, "*.DAT" matches X.DAT but not X.DATA).
bool wildcardMatch(std::string_view pattern, std::string_view name);
bool hasWildcards(std::string_view dosName);

// Expands a DOS name that may hold wildcards in its last component into the existing regular
// files it names, sorted by name. A name without wildcards gives that one file when it exists.
struct Expansion {
    Lookup status = Lookup::NoPath;  // status of the folder part (Found when it exists)
    std::vector<std::filesystem::path> files;
};
Expansion expand(std::string_view dosName);

// The current drive letter: the mapped drive whose folder holds the current folder (longest
// match), else 'C'.
char currentDrive();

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

// The entry of host folder `folder` that the single DOS name `name` stands for: the existing entry
// of that name regardless of case (exact case preferred), else folder/name as written.
std::filesystem::path entryIn(const std::filesystem::path& folder, std::string_view name);

}  // namespace dos
