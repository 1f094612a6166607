// The files a scan covers, found in a fixed order.
//
// The walk starts at a folder (or a single file) on a drive and visits its entries sorted by
// name without regard to case, so every run meets the files in the same order, the order of their
// DOS paths. It hands on regular files only: devices, FIFOs and sockets are passed over, and so
// are the host's /proc, /sys and /dev, links that lead outside the drive's folder, folders already
// visited (no endless loop through a link), and the files the scan itself writes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>

namespace scanpm {

struct TreeEntry {
    enum class Kind {
        File,     // a regular file to scan
        Skipped,  // not scanned: not a regular file, or a link leading out of the drive
        Error,    // a file or folder that could not be examined
    };
    Kind kind = Kind::File;
    std::filesystem::path host;  // where it is on the host
    std::string dos;             // its DOS path, for the screen and the report
    std::string reason;          // why it was skipped, or what went wrong
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    bool checkOle = false;  // scan only if it is an OLE2 document (its extension is not listed)
};

struct TreeOptions {
    std::filesystem::path driveRoot;  // canonical host folder of the drive
    bool sub = false;
    bool all = false;
    bool allOle = false;
    std::string pattern;  // DOS wildcard the file names must match; empty: all
    std::set<std::pair<dev_t, ino_t>> excluded;  // files and folders never entered
};

// Walks from `host` (its DOS path `dos`) and calls `emit` for every entry in order, until the
// walk ends or `stop` is set.
void walkTree(const std::filesystem::path& host, const std::string& dos, const TreeOptions& options,
              const std::function<void(TreeEntry&&)>& emit, const std::atomic<bool>& stop);

// True when `p` (canonical) is the host's /proc, /sys or /dev or lies below one of them.
bool isSystemFolder(const std::filesystem::path& p);
// True when `inner` (canonical) is `outer` (canonical) or lies below it.
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace scanpm
