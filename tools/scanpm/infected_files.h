// What one scan does to the infected files it finds, with /DEL or /MOVE. The file acted on is
// the one scanned, where it really is: for an entry the walk met through a link, the file the
// link led to (removing the link alone would leave the infected file in place), found again
// beneath the drive's folder; and the action itself (actions.h) makes sure it still meets that
// file. A file met again under another of its names is acted on once: the later findings name
// the path it was first met under. The programs that run the scan and those of the scanner's own
// folder are never acted on (own_programs.h).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "host/entries.h"
#include "tools/scanpm/entry_scanner.h"
#include "tools/scanpm/own_programs.h"
#include "tools/scanpm/scan_plan.h"

namespace scanpm {

class InfectedFiles {
  public:
    explicit InfectedFiles(const ScanPlan& plan) : plan_(plan) {}

    // True when infected files are to be deleted or moved.
    bool acting() const { return plan_.moveInto != nullptr || plan_.options.del; }

    struct Action {
        enum class Kind { Deleted, Moved, Failed, AlreadyDone };
        Kind kind = Kind::Failed;
        std::string text;  // what follows the finding: " - deleted", " - not moved: ...", ...
    };
    // Deletes or moves the infected file of `e` (scanned as `r`, met as `path`).
    Action act(const TreeEntry& e, const EntryResult& r, const std::string& path);

    // The DOS name of the file `r` scanned as this scan found it, when the scan has already
    // deleted or moved it; nullptr otherwise. A link met later names the file by it: what the
    // link's handle reads as by then is the name it was taken aside under, or its new place.
    const std::string* actedOnAs(const EntryResult& r) const;

  private:
    // The held folder and name of the file to act on; nullopt with errno set when there is none
    // (EXDEV: it no longer lies on the drive).
    std::optional<dos::host::Place> placeOf(const TreeEntry& e, const EntryResult& r) const;
    Action move(const dos::host::Place& at, const EntryResult& r);
    Action remove(const dos::host::Place& at, const EntryResult& r);

    const ScanPlan& plan_;
    // Files already deleted or moved: the DOS path each was met under, and its own name then.
    struct Handled {
        std::string metAs;
        std::string file;
    };
    void remember(const TreeEntry& e, const EntryResult& r, const std::string& path);
    std::map<std::pair<dev_t, ino_t>, Handled> handled_;
    // Found at the first action: a scan that acts on nothing never looks for them.
    std::optional<OwnPrograms> own_;
};

}  // namespace scanpm
