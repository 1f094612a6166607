// Replacing a file whole, and appending to one, without writing through a link or a second
// hard link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dos/work_names.h"
#include "host/entries.h"

namespace dos::host {

namespace fs = std::filesystem;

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

}  // namespace dos::host
