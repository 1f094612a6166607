// The files a scan covers, found in a fixed order.
//
// The walk starts at a folder (or a single file) on a drive and visits its entries sorted by
// name without regard to case, so every run meets the files in the same order, the order of their
// DOS paths. It hands on regular files only: devices, FIFOs and sockets are passed over, and so
// are the host's /proc, /sys and /dev and every pseudo file system (proc, sysfs, devpts, ...)
// wherever it is mounted, links that lead outside the drive's folder, folders already visited (no
// endless loop through a link), and the files the scan itself writes. Each entry passed over
// that the user may have meant to scan is handed on as Skipped, so the summary can count it; a
// folder too deep to enter is an error, as the files in it go unscanned.
//
// Two names of one folder that would read alike on the screen (differing only in letter case, or
// in characters shown as '?') are each shown in their own spelling, or with a ~N mark where even
// that reads alike, so the user can tell which is which.
//
// The walk never goes by a path it checked earlier: every folder is held open while its entries
// are in the scan, each subfolder is opened from its parent's handle without following a link,
// and a link is followed only beneath the drive's own handle, so a folder swapped for a link
// while the scan runs leads nowhere outside the drive. An entry carries the handle of its folder
// until whatever the scan does to it (a deletion, a move) is done.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/fd.h"

namespace scanpm {

// A folder held open by the walk, shared by the entries that lie in it.
using HeldFolder = std::shared_ptr<const dos::host::Fd>;

struct TreeEntry {
    enum class Kind {
        File,      // a regular file to scan
        Skipped,   // not scanned: not a regular file, or a link leading out of the drive
        Error,     // a file or folder that could not be examined
        Leftover,  // a file a stopped scan left aside, put back (`reason` says how)
    };
    Kind kind = Kind::File;
    HeldFolder folder;   // the folder the entry lies in (files only)
    std::string name;    // its name there
    std::string dos;     // its DOS path, for the screen and the report
    std::string reason;  // why it was skipped, or what went wrong
    // A link to a file elsewhere on the drive: the file is opened through the link, beneath the
    // drive's folder, by this path relative to it.
    bool viaLink = false;
    std::filesystem::path linkPath;
    off_t size = 0;
    // An error that leaves a folder unscanned (too deep): listed in the report whatever the
    // switches, so the report shows every gap.
    bool unscannedFolder = false;
    bool checkOle = false;  // scan only if it is an OLE2 document (its extension is not listed)
};

struct TreeOptions {
    int drive = -1;                   // held folder of the drive
    std::filesystem::path driveHost;  // its host path (canonical), for the system folders
    bool sub = false;
    bool all = false;
    bool allOle = false;
    std::string pattern;  // DOS wildcard the file names must match; empty: all
    std::set<std::pair<dev_t, ino_t>> excluded;  // files and folders never entered
};

// Deeper than any DOS path can reach; a guard against pathological trees. Also the most folders
// the walk itself holds open at once.
inline constexpr int kMaxDepth = 128;

// Walks from `start` (relative to the drive's folder; its DOS path `dos`) and calls `emit` for
// every entry in order, until the walk ends or `stop` is set. Returns how many regular files
// matched the pattern (scanned or not).
unsigned long walkTree(const std::filesystem::path& start, const std::string& dos,
                       const TreeOptions& options, const std::function<void(TreeEntry&&)>& emit,
                       const std::atomic<bool>& stop);

// How many folders the walk's entries hold open right now, in this process.
long heldFolders();

// True when `p` (canonical) is the host's /proc, /sys or /dev or lies below one of them.
bool isSystemFolder(const std::filesystem::path& p);

// The name of the pseudo file system (proc, sysfs, devpts, ...) the open folder `fd` lies on, or
// empty when it lies on one that holds files.
std::string pseudoFileSystem(int fd);

// The names the entries `names` of one folder are shown by (DOS upper case; see above), in the
// same order.
std::vector<std::string> shownNames(const std::vector<std::string>& names);

// The host path an open handle stands for now (for names in messages and the system folders;
// never used to reach the file again). Empty when it cannot be told.
std::filesystem::path hostPathOf(int fd);

}  // namespace scanpm
