// The DAT set beside the scanner, replaced as one.
//
// A new DAT set arrives in an archive. Its files are extracted into a staging folder beside the
// DATs, proven by loading them in the scanner's own engine, and only then swapped in, all files
// at once or none: a scanner that finds half a new set and half an old one may load neither. The
// swap is kept as a database's pager keeps its journal:
//   1. the update holds the folder's update lock (the lock file DATLOCK$, flock; removed as it
//      is let go) from the start to the end, so there is one update at a time and nobody else
//      touches its staging folder DATNEW.$$$;
//   2. the new DATs, the new OLDZIP$, the new generation DATGEN$ and the intent record lie in the
//      staging folder, written and fsynced, the folder too, with an empty folder DATOLD.$$$
//      beside them for the old files;
//   3. the intent record is renamed into the folder as DATSWAP$: from then on the swap is
//      decided. It names every file by name and inode: each new DAT and its target, each old DAT
//      it replaces or removes, the new OLDZIP$ and DATGEN$;
//   4. under the set lock (flock on the folder's own handle, taken exclusively) each old DAT is
//   renamed aside into
//      DATOLD.$$$, each new one into place, then DATGEN$ and last OLDZIP$, which makes the new
//      set the one on disk; the folder is fsynced, the record goes, then both folders.
// A step that fails after the decision rolls the swap forward when it can; when it cannot (an
// old DAT that cannot be moved, a new one lost) the record is renamed DATUNDO$ and the old files
// come back from DATOLD.$$$. A step that cannot be made either way leaves the record for the
// next start, which finishes the work (recoverDatSet). OLDZIP$ names the set on disk at every
// instant, and nothing is written after the decision: a full disk then costs nothing.
//
// A scan opens its DATs under the set lock held shared, so it loads the whole old set or the
// whole new one. When a swap is left unfinished it loads the set as it will be (or, if that
// cannot be had, as it was) through the journal, without changing anything (unfinishedView).
//
// Every system call of the swap and the recovery goes through an operations table (Ops), which
// the caller hands in: the system's calls unless a test wraps them to fail any call, or to end
// the process at any step.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/fd.h"

namespace dos::datset {

inline constexpr const char* kStagingFolder = "DATNEW.$$$";
inline constexpr const char* kAsideFolder = "DATOLD.$$$";
inline constexpr const char* kIntentFile = "DATSWAP$";
inline constexpr const char* kUndoFile = "DATUNDO$";
inline constexpr const char* kRecordFile = "OLDZIP$";
inline constexpr const char* kGenerationFile = "DATGEN$";
inline constexpr const char* kUpdateLockFile = "DATLOCK$";

enum class Recovery {
    Nothing,     // no swap was under way
    Completed,   // a decided swap was carried out to its end
    RolledBack,  // an undecided one, or one that could not go forward, was taken back
    Busy,        // an update of another program holds the lock: its files were left alone
    Failed,      // a step could not be made; `error` says which, the journal stays
};

// The system calls of the swap and the recovery, and what is told of its steps.
struct Ops {
    std::function<int(int, const char*, int, mode_t)> openat;
    std::function<int(int, const char*, mode_t)> mkdirat;
    std::function<int(int, const char*, int, const char*)> renameat;
    std::function<int(int, const char*, int)> unlinkat;
    std::function<ssize_t(int, const void*, size_t)> write;
    std::function<int(int)> fsync;
    // Called with the number of each step of a swap (from 0) or a recovery (from 1) just before
    // it is made, so a test can end the process there; unset: nothing is called.
    std::function<void(int)> step;
};
// The system's own calls, and no step told.
Ops systemOps();

// Completes or takes back a swap an earlier run left unfinished in `folder`, the folder of the
// DATs, unless an update running now holds the folder's update lock. Called before any DAT is
// read.
Recovery recoverDatSet(const std::filesystem::path& folder, std::string* error = nullptr,
                       const Ops& ops = systemOps());

// What an installation came to.
enum class Installed {
    Done,        // the new set is in place and OLDZIP$ names it
    NotDecided,  // refused or failed before the decision: nothing changed
    RolledBack,  // decided, but a step failed and the old set was put back whole
    LeftNew,     // decided; the rest is left to the next start, scans use the new set meanwhile
    LeftOld,     // taken back part way; the rest is left to the next start, scans use the old set
};

// One update of a folder's DAT set, from the lock to the swap. The lock goes with the object.
class Update {
  public:
    // An update whose swap (and the recovery before it) goes through `ops`.
    explicit Update(Ops ops = systemOps()) : ops_(std::move(ops)) {}
    Update(Update&&) = default;
    Update& operator=(Update&&) = default;

    // The calls of this update's later steps (a test fails them part way).
    void setOps(Ops ops) { ops_ = std::move(ops); }

    // Takes the update lock of `folder`. False with `busy` set when another update holds it, or
    // with `error` when the lock cannot be had.
    bool begin(const std::filesystem::path& folder, std::string& error, bool& busy);
    bool held() const { return static_cast<bool>(lock_); }
    // True when the lock is held for the folder `folder` names now.
    bool holds(const std::filesystem::path& folder) const;

    // Finishes or takes back what an earlier update left, then makes an empty staging folder and
    // holds it. False with `error`.
    bool prepareStaging(std::string& error);
    // The staging folder this update made, held; -1 before prepareStaging.
    int staging() const { return staging_.get(); }
    // True while the name DATNEW.$$$ still stands for the folder this update made.
    bool stagingIsOurs() const;
    // The size of the staged file `name` when it is a plain file of its own, else nullopt.
    std::optional<std::uint64_t> stagedSize(const std::string& name) const;
    // Removes the staging folder and what it holds, unless a decided swap still needs it.
    void discardStaging();

    // Swaps the staged DAT files `staged` (names in the staging folder) in for the DATs of the
    // folder and records `recordLines` (the number and the date) in OLDZIP$. A new DAT takes the
    // archive's spelling, and an old one whose name differs only in letter case goes, so the set
    // never holds one DAT in two spellings. Before the decision each staged file must be a plain
    // file and no DAT it replaces a folder or read-only; otherwise nothing changes. `error` says
    // why whenever the result is not Done. Installed DATs get mode 0644 less the umask.
    Installed install(const std::vector<std::string>& staged,
                      const std::vector<std::string>& recordLines, std::string& error);

    void end();

  private:
    Ops ops_;
    host::Fd lock_, folder_, staging_;
};

// The DAT set that a reader loads while a swap is left unfinished: the DATs of the folder less
// `hidden` (names in upper case), with `files` in their place.
struct View {
    enum class Set { Installed, New, Old, Broken } set = Set::Installed;
    host::Fd staging, aside;
    struct File {
        int folder;  // the DATs' folder, `staging` or `aside`
        std::string name;
        bool staged;
    };
    std::vector<File> files;
    std::set<std::string> hidden;
    std::string number;  // the set's number, as its OLDZIP$ gives it
};
// Reads the journal of `folder` (held) without changing anything.
View unfinishedView(int folder);

// True when `folder` (held) holds a swap's journal, DATSWAP$ or DATUNDO$: the swap was decided
// and must be carried forward or taken back. Without one, a staging folder is only an update
// being made (or a set being load-tested), which recovery may discard.
bool swapDecided(int folder);

// The set lock of a folder (flock on a handle of the folder itself), held shared by a reader
// while it opens the DATs and exclusively by a swap. Released with the object.
class SetLock {
  public:
    // Waits for the lock until it is had or `stopped` says so; an unlocked object when the folder
    // cannot be opened.
    SetLock(int folder, bool exclusive, const std::function<bool()>& stopped = {});
    // The same for the folder `folder` (the working folder: ".").
    SetLock(const std::filesystem::path& folder, bool exclusive,
            const std::function<bool()>& stopped = {});
    bool held() const { return static_cast<bool>(fd_); }

  private:
    host::Fd fd_;
};

// The generation of the set in `folder` (held): a number each swap raises; 0 when none.
unsigned long long generation(int folder);

// The intent record's text as this program writes it, and back; nullopt when it is not one
// written whole (exposed for the fuzz target).
struct Intent {
    struct New {
        ino_t ino;
        std::string staged, target;
    };
    struct Old {
        ino_t ino;
        std::string name;
    };
    std::vector<std::string> record;  // the lines of the new OLDZIP$
    std::vector<New> dats;
    std::vector<Old> old;  // every old DAT replaced or removed, kept aside until the end
    ino_t recordIno = 0, generationIno = 0;
};
std::string encodeIntent(const Intent& intent);
std::optional<Intent> decodeIntent(const std::string& text);

}  // namespace dos::datset
