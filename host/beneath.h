// The one layer through which every executable touches a host file.
//
// A DOS drive is a host folder. Whatever a command does to a file on it - read, write, delete,
// move, wipe - must stay inside that folder, also when somebody swaps a folder for a link while
// the command runs. Checking a path string and using it later cannot promise that, so nothing here
// does: a drive's folder is held as a handle, a name is opened beneath that handle with
// openat2(RESOLVE_BENEATH), which makes the kernel refuse every step out of it, and every later
// step (stat, open, unlink, rename, replacing a file whole) works relative to a held folder
// handle. Where openat2 is not offered (old kernels, container filters), the same walk is made
// component by component with O_NOFOLLOW, following only links that stay inside the drive.
//
// The rules that keep files safe live in host/ once, one file each: the drive state of a program
// (drives.h), the walk beneath the drives (here), entries and the read-only test (entries.h),
// removing a tree (tree.h), replacing a file whole and appending (replace.h), work files for an
// ending by a signal (work_files.h), DOS's message for each lookup result (messages.h), starting a
// program (spawn.h).
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>

#include "dos/names.h"
#include "host/drives.h"
#include "host/fd.h"

namespace dos::host {

namespace fs = std::filesystem;

using dos::relativeWithin;
using dos::within;

// The folder a resolved name lies on (its drive's), for the caller to hold; invalid with errno set
// for a name on no drive.
Fd rootFolderOf(const Resolved& r);

// What openBeneath may follow.
enum Resolve : unsigned {
    kFollowLinks = 0,    // links that stay inside are followed
    kNoXdev = 1u << 0,   // no step crosses into another file system (wipes)
    kNoFollowLast = 2u,  // the last component is taken as it stands (a link is the link)
};

// Opens `rel` (relative; `..` already clamped by the DOS resolve) beneath folder handle `base`:
// no component, and no link on the way, leads out of it. `flags` as for openat (O_CLOEXEC is
// always added). -1 with errno set (EXDEV for a way out).
Fd openBeneath(int base, const fs::path& rel, int flags, mode_t mode = 0, unsigned resolve = 0);

// Tests: makes openBeneath walk by hand, as it does where the kernel offers no openat2.
void useHandWalk(bool on);

}  // namespace dos::host
