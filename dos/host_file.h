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
// The rules that keep files safe live here once: the read-only test, the case-insensitive entry
// lookup, "is this inside the drive", replacing a file whole, appending without writing through a
// second link, DOS's message for each lookup result, and starting a program.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/names.h"
#include "dos/work_names.h"

namespace dos::host {

namespace fs = std::filesystem;

// An open file descriptor, closed when the object goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset(o.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// ---- Inside a drive ----

// True when `inner` is `outer` or lies below it, whole components compared (lexically).
bool within(const fs::path& inner, const fs::path& outer);
// The path of `inner` relative to `outer` ("" for `outer` itself), when it lies within it.
std::optional<fs::path> relativeWithin(const fs::path& inner, const fs::path& outer);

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

// ---- Removing a tree ----

// The file system mount a folder lies on, so a walk can tell when it would cross into another.
struct MountOrigin {
    dev_t dev = 0;
    std::uint64_t mountId = 0;
    bool hasMountId = false;
};
// The mount of the folder held by `fd`; false when it cannot be told.
bool mountOriginOf(int fd, MountOrigin& origin);
// True when the folder held by `fd` lies on the mount of `origin` (a bind mount of the same file
// system counts as another mount where the kernel tells mount ids).
bool sameMount(int fd, const MountOrigin& origin);

// What removing a tree asks of its caller at each folder.
class TreeRemoval {
  public:
    virtual ~TreeRemoval() = default;
    // A folder about to be entered and emptied: false leaves it as it is (the removal fails).
    virtual bool mayEnter(int /*fd*/, const struct stat& /*st*/, const std::string& /*shown*/) {
        return true;
    }
    // A folder of another mount (a mount point), left as it is.
    virtual void leftMount(const std::string& /*shown*/) {}
    // True when an emptied folder stays (a current folder, DOS never removes one).
    virtual bool keep(const struct stat& /*st*/) { return false; }
    // True when the removal is to stop at once (Ctrl-C).
    virtual bool stopped() { return false; }
};

// Removes the entry `name` of the folder held by `parent` and everything below it, whatever the
// attributes: each folder is opened relative to the one above it and never through a link (a link
// is removed itself), so a folder swapped for a link meanwhile leads nowhere; a folder on another
// mount than `parent` is left as it is. `shown` is the entry's name in messages (children get
// "\NAME" added). False when something was not removed.
bool removeTree(int parent, const std::string& name, TreeRemoval& rules,
                const std::string& shown = {});
bool removeTree(int parent, const std::string& name);

// ---- Replacing a file whole ----

// How an existing entry takes a write.
enum class WriteTarget {
    New,       // nothing there: a new file
    File,      // a regular file that may be replaced
    ReadOnly,  // a file with the read-only attribute: left alone
    Folder,    // a folder: "Access denied"
    Device,    // a host device (a terminal, /dev/null): written where it stands
    Other,     // a FIFO, socket or anything else: refused, never waited on
};
WriteTarget writeTarget(const Place& p, struct stat* found = nullptr);

// A new file written under a hidden temporary name beside `target` and renamed over it by
// commit() once complete, so a full disk or a Ctrl-C never leaves half a file, a link in the
// target's place is replaced itself, and a second hard link to the old file (which may lie outside
// the drive) is never written through. Dropped without commit(), it changes nothing. The
// temporary name starts with ".~" and ends in random letters, so no DOS wildcard such as *.DAT
// takes it for a file of the set.
class Replacement {
  public:
    // `mode` is the new file's permission bits, used as given (the caller applies the umask or
    // keeps the old file's mode).
    Replacement(Place target, mode_t mode);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int error() const { return error_; }  // errno of the failure
    // Writes all of `data`; false (error() set) when it could not.
    bool write(std::string_view data);
    // Syncs, closes and renames over the target; false (error() set) when any step failed, and
    // then the target is as it was.
    bool commit();
    // Gives up: the temporary file goes, the target stays.
    void abandon();

  private:
    Place target_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
};

// True for the temporary name of a Replacement not yet committed: listings pass it over, as the
// file it will become is not there yet.
using worknames::isReplacementName;

// The permission bits a new file gets: 0666 (or `base`) less the process's umask.
mode_t newFileMode(mode_t base = 0666);

// Opens an existing regular file for appending through its own held handle, when that is safe:
// a regular file with one link, not a link itself. -1 otherwise (errno EMLINK for a second hard
// link, ELOOP for a link, EACCES for a read-only file); the caller then replaces the name whole,
// copying the old text first (copyInto).
Fd openAppend(const Place& p);
// Copies everything readable from `from` (from its current offset) to the replacement.
bool copyInto(int from, Replacement& to);

// Bytes free for this user on the file system that holds `folder`; nullopt when it cannot be told.
std::optional<std::uint64_t> freeSpace(const fs::path& folder);

// ---- Work files that go when the program is ended ----

// Names (relative to the current folder, or absolute) of work files that an ending by a signal
// (a hang-up, TERM) removes: an update's listing, archive and staging folder. A folder goes when
// it is empty, so its files are named before it. At most 64 names; more are ignored.
void removeOnEnd(const fs::path& name);
// Forgets every name: the work files are the user's again (or gone).
void keepOnEnd();
// Removes what was named, last named first. Safe inside a signal handler.
void removeWorkFilesNow();

// ---- DOS's messages ----

// What DOS says when a name does not lead to a file: "File not found - NAME", "Path not found -
// NAME", "Not ready reading drive A", "Invalid drive specification", "Invalid file name - NAME".
// A very long name is cut, so a message stays one screen line or two.
std::string lookupMessage(Lookup status, std::string_view dosName, char drive = 0);
// A name cut to `max` bytes for a message, with "..." where it was cut.
std::string shortName(std::string_view name, size_t max = 200);

// ---- Starting a program ----

struct Program {
    std::string path;  // host path of the program
    // A held handle of the program: it is started from this very file, never looked up by
    // `path` again (the name may meanwhile lead elsewhere). -1: started by `path`.
    int file = -1;
    std::vector<std::string> args;  // argv, the program's own name first
    fs::path cwd;                   // folder it starts in; empty: this process's
    int cwdFolder = -1;             // a held folder to start in instead (wins over cwd)
    std::vector<int> keep;          // further handles, given to the program as 3, 4, ...
    // Environment as NAME=VALUE; nullopt: this process's.
    std::optional<std::vector<std::string>> env;
    int in = -1, out = -1, err = -1;  // handles for 0, 1, 2; -1: this process's
    bool newSession = false;          // a session of its own (no controlling terminal)
    bool defaultSignals = true;       // SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE at default
};

// Starts the program without waiting; its pid, or -1 with errno set.
pid_t start(const Program& p);
// Waits for a started program; its exit status, or 128 + the signal that ended it.
int wait(pid_t pid);

}  // namespace dos::host
