// Where the resident engine of a working folder keeps its lock, state, sockets, configuration and
// database links: a folder of the user's own that no other user can make first or swap.
//
// Its parent, the base, is the user's runtime folder ($XDG_RUNTIME_DIR) where that is set, owned
// by the user and of mode 0700; otherwise a folder made by mkdtemp in TMPDIR (else /tmp), whose
// name is recorded in the file .zentis-engine of the user's home (HOME, else the home of the
// password file). Only the user can write the record, and a name made by mkdtemp cannot be taken
// before it is made; a recorded base that is gone (a cleaner of /tmp) or is not the user's own any
// more is never used: a new one is made and recorded.
//
// In the base, each scanner's folder has a folder of its own, named after a hash of its path, so
// two working folders never share one and the socket's name stays short whatever the working
// folder's path. Every use checks the base and the folder through handles (owned by the user,
// mode 0700, not a link), and everything in them is then reached relative to the handle: a place
// that fails the check is never read or written.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/fd.h"
#include "tools/scanpm/signatures.h"

namespace scanpm {

// The engine's lock: the lock file of the place, held shared by the scans that use the engine
// and exclusive by the one that starts or replaces it, or by the keeper that ends it. Held for as
// long as the object lives, and moved, never copied.
class PlaceLock {
  public:
    PlaceLock() = default;
    explicit operator bool() const { return bool(fd_); }
    // From exclusive to shared, once other scans may use the engine too.
    void share() const;
    // The lock of the place `folder`, exclusive, when no one holds it now; none otherwise.
    static PlaceLock tryExclusive(int folder);

  private:
    friend class ResidentPlace;
    explicit PlaceLock(dos::host::Fd fd) : fd_(std::move(fd)) {}
    dos::host::Fd fd_;
};

// What the place records of the engine that runs in it: its keeper (number and start time, see
// process_proof.h), its daemons and their folder, the key of what it was started with, and the
// DAT set it loaded.
struct EngineState {
    pid_t keeper = 0;
    unsigned long long started = 0;  // the keeper's start time
    unsigned daemons = 1;
    std::string folder;  // the daemons' folder in the place
    std::string key;
    std::vector<DatFile> dats;
};

// The state of the place `folder`, when one is recorded whole; and its removal.
std::optional<EngineState> readEngineState(int folder);
void removeEngineState(int folder);

class ResidentPlace {
  public:
    ResidentPlace() = default;
    ResidentPlace(dos::host::Fd base, dos::host::Fd folder, std::string name,
                  std::filesystem::path path)
        : base_(std::move(base)),
          folder_(std::move(folder)),
          name_(std::move(name)),
          path_(std::move(path)) {}
    // The folder's handle, checked; everything in it is reached through it.
    int fd() const { return folder_.get(); }
    // The base's handle and the folder's name in it, for removing the folder itself.
    int base() const { return base_.get(); }
    const std::string& name() const { return name_; }
    // The folder's path, for clamd's configuration (clamd takes names) and for messages.
    const std::filesystem::path& path() const { return path_; }
    // A path that reaches `rel` in the folder through this process's handle, whatever became of
    // the folder's name (for connect(), which takes a name).
    std::string through(const std::string& rel) const;

    // The place's lock, taken shared or exclusive, waiting for it until `stopped`; none then or
    // when it cannot be had (`error` says why). A lock file removed by a keeper while this waited
    // is no lock, and a place the keeper removed is no place: both are taken again, and the place
    // (for `scannerFolder`) checked again.
    PlaceLock lock(const std::filesystem::path& scannerFolder, bool shared,
                   const std::function<bool()>& stopped, std::string& error);
    // The place's lock, exclusive, when no one holds it now (a missing lock file is made); none
    // while a scan holds it, or when the lock file was removed meanwhile.
    PlaceLock tryLock() const;
    // Whether the lock file taken through `fd` is still the place's (a keeper may have removed it
    // and another been made meanwhile: a lock on the old one is no lock).
    bool isLockFile(int fd) const;
    // Gives up the place, under its exclusive lock, after a start that came to nothing: with no
    // engine in it, the lock file and the folder go too (a scan waiting on the old lock file
    // takes a new one), so a refused scan leaves nothing behind. The lock goes with it.
    void giveUp(PlaceLock lock) const;

    // The engine's state, read and written through the folder's handle.
    std::optional<EngineState> state() const { return readEngineState(fd()); }
    bool writeState(const EngineState& s) const;
    void removeState() const { removeEngineState(fd()); }

  private:
    dos::host::Fd base_;
    dos::host::Fd folder_;
    std::string name_;
    std::filesystem::path path_;
};

// A file of the folder `folder`, read through its handle; empty when there is none.
std::string readAt(int folder, const std::string& name);
// Written whole under a private name and renamed into place, in the folder `folder`.
bool writeWholeAt(int folder, const std::string& name, const std::string& text);

// The folder's name in the base for the scanner's folder `scannerFolder`.
std::string residentFolderName(const std::filesystem::path& scannerFolder);

// Whether the folder `fd` is the user's own: a folder owned by this user, of mode 0700. `what`
// names it in `why`.
bool isOwnPrivateFolder(int fd, const std::string& what, std::string& why);

// The place of the resident engine for `scannerFolder`, checked. With `make`, what is missing is
// made (the base, its record, the folder); without, a missing one is an error with `missing` set.
// The error says why in a sentence.
std::variant<ResidentPlace, std::string> openResidentPlace(
    const std::filesystem::path& scannerFolder, bool make, bool* missing = nullptr);

}  // namespace scanpm
