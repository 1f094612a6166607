// One entry of the walk, scanned. The file is opened where the walk found it: from the folder
// the entry holds, never through a link, or, for a link the walk followed, through that link
// again beneath the drive's folder. What that handle reads is the file judged, and its device and
// inode go with the result, so that whatever is done to the file later meets that very file.
// Before the engine sees it, the file must still be a regular file, within the engine's size
// limit, and an OLE2 document where only those are scanned.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "tools/scanpm/file_scanner.h"
#include "tools/scanpm/tree.h"

namespace scanpm {

// Leftover: a file a stopped scan left aside, put back (the detail says how).
enum class Outcome { Clean, Infected, Corrupted, Error, Skipped, NotScanned, Leftover };

struct EntryResult {
    Outcome outcome = Outcome::Clean;
    std::string detail;  // signature name, reason or error
    dev_t dev = 0;       // the file scanned
    ino_t ino = 0;
    // For an entry reached through a link: the file itself, as it stood when it was scanned.
    std::filesystem::path realHost;
    std::string realDos;
};

class EntryScanner {
  public:
    // `driveFolder` is the held folder of drive `drive`, which every link is followed beneath.
    // `afterOpen`, when set, is called with an entry's DOS path once its file is open (tests).
    EntryScanner(int driveFolder, char drive, FileScanner& scanner,
                 std::function<void(const std::string&)> afterOpen = {})
        : driveFolder_(driveFolder),
          drive_(drive),
          scanner_(scanner),
          maxFileSize_(scanner.maxFileSize()),
          afterOpen_(std::move(afterOpen)) {}

    // Scans `e`; gives up soon after `stop`. Safe to call from several threads at once.
    EntryResult scan(const TreeEntry& e, const std::atomic<bool>& stop) const;

  private:
    // Opens the entry for reading; -1 with errno set when it cannot be.
    int open(const TreeEntry& e) const;
    // Why the open file `fd` is not handed to the engine, as a result, or Clean when it is.
    EntryResult check(int fd, const struct stat& st, const TreeEntry& e) const;

    const int driveFolder_;
    const char drive_;
    FileScanner& scanner_;
    const long long maxFileSize_;
    const std::function<void(const std::string&)> afterOpen_;
};

}  // namespace scanpm
