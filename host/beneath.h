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
// The rules that keep files safe live in host/ once, one file each: the drives and the walk
// beneath them (here), entries and the read-only test (entries.h), removing a tree (tree.h),
// replacing a file whole and appending (replace.h), work files for an ending by a signal
// (work_files.h), DOS's message for each lookup result (messages.h), starting a program
// (spawn.h).
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>

#include "dos/names.h"
#include "host/fd.h"

namespace dos::host {

namespace fs = std::filesystem;

using dos::relativeWithin;
using dos::within;

// The drives of one step: a command line, a step of the disk makers, one probe of a file. Each
// drive's folder is opened from the drive map the first time the step uses it, used through that
// one handle for the rest of the step (a check and the action it guards see the same folder), and
// closed when the step ends, so no disk is held between steps: a floppy or a stick can be taken out
// and another put in, and a folder that was removed and made again is found again. Steps belong to
// the thread that made them and nest there: the innermost step of the thread is the one used. A
// thread with no step opens a drive afresh at each use.
class DriveStep {
  public:
    DriveStep();
    ~DriveStep();
    DriveStep(const DriveStep&) = delete;
    DriveStep& operator=(const DriveStep&) = delete;

    // The drive's folder (a handle opened with O_PATH), opened on first use in this step. -1 with
    // errno set: ENOENT when the drive is not mapped, ENOENT or ENOTDIR when its folder is gone or
    // is no folder (no disk in the drive).
    int folder(char drive);
    // Closes every drive this step opened; the next use opens them again.
    void release();

    // The innermost step of this thread, or nullptr.
    static DriveStep* current();

  private:
    std::array<Fd, 26> folders_;
    DriveStep* outer_ = nullptr;
};

// A drive's folder for the caller to hold: the handle of this thread's step (duplicated), or,
// outside any step, the folder opened from the drive map now. Invalid (errno set) when the drive
// is not mapped or its folder is gone or is no folder.
Fd driveFolder(char drive);

// True when the drive is mapped and its folder is there and is a folder (a disk is in the drive).
bool driveReady(char drive);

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
