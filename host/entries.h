// Entries of held folders: the place of a name, opening it, its DOS read-only attribute, the
// names of a folder without regard to case, and the changes made to entries (see beneath.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/names.h"
#include "host/fd.h"

namespace dos::host {

// An entry: the held folder it lies in and its name there. Every change to an entry goes through
// one of these, so the folder cannot be swapped between the look and the change.
struct Place {
    Fd folder;
    std::string name;
    bool valid() const { return static_cast<bool>(folder) && !name.empty(); }
};

// The place of a resolved name (found, or not found in an existing folder): its folder opened
// beneath the drive's folder. nullopt with errno set; EINVAL for a drive's root, which has no
// place of its own.
std::optional<Place> placeOf(const Resolved& r);
// The place of an entry of an open folder, the folder handle duplicated.
std::optional<Place> placeIn(int folder, std::string_view name);

// Opens a resolved file or folder for reading beneath its drive, following links that stay on
// the drive (reads go through a link). -1 with errno set.
Fd openResolved(const Resolved& r, int flags);

// Opens a resolved name for reading as a DOS program opens a file: beneath its drive, never
// waiting on a pipe in the name's place, and `st` gets what it is. A plain file's handle reads
// blocking afterwards. Linux also opens a folder this way, which DOS does not: the caller looks
// at `st`. -1 with errno set.
Fd openToRead(const Resolved& r, struct stat& st);

// lstat of an entry; false with errno set.
bool statEntry(const Place& p, struct stat& st);
// Opens an entry itself (O_NOFOLLOW: a link is never opened through). -1 with errno set.
Fd openEntry(const Place& p, int flags, mode_t mode = 0);

// ---- The DOS read-only attribute ----

// A file whose owner may not write it carries DOS's read-only attribute.
bool readOnly(const struct stat& st);
// The same for an entry; false when it does not exist or is a link.
bool readOnly(const Place& p);

// ---- Names in a folder, without regard to case ----

// The names of a folder's entries ("." and ".." left out), unsorted.
std::vector<std::string> listNames(int folder);
// The entries whose names equal `name` without regard to case: the exact spelling first.
std::vector<std::string> caseVariants(int folder, std::string_view name);
// The entry `name` stands for: the exact spelling when it exists, else the first case variant,
// else nullopt.
std::optional<std::string> findEntry(int folder, std::string_view name);

// ---- Changing entries ----

bool removeFile(const Place& p);    // unlinkat; a link is removed itself
bool removeFolder(const Place& p);  // an empty folder
bool makeFolder(const Place& p, mode_t mode = 0777);
// Renames without replacing anything at `to` (EEXIST when taken).
bool renameNoReplace(const Place& from, const Place& to);
// Renames over `to` (a link there is replaced itself, never written through).
bool renameOver(const Place& from, const Place& to);

}  // namespace dos::host
