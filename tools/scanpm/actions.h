// What the scanner does to an infected file at the user's request: delete it, or move it into a
// quarantine folder. Both act on the user's own files, so neither may lose a file it did not mean
// to: a file is only acted on while it is still the one that was scanned, a move never replaces a
// file already in the folder, and a move that fails half way leaves the original where it was.
//
// Both work on a held folder and a name in it, never on a path. Because a name can be swapped for
// another file at any moment, the entry is first renamed to a private name in its own folder;
// what then stands under the private name can no longer change, so it is compared (device and
// inode) with the file that was scanned, and only that file is deleted or moved. Anything else is
// renamed back and left alone. The private names tell the next scan what a scan stopped by force
// left behind (leftovers.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/entries.h"
#include "host/fd.h"
#include "tools/scanpm/leftovers.h"

namespace scanpm {

// The text of an action that found another file than the one scanned.
inline constexpr const char* kChanged = "the file changed while it was scanned";

// Deletes the entry `at` if it is still the file (device, inode) that was scanned. The error
// text, or nullopt when it is gone.
std::optional<std::string> deleteInfected(const dos::host::Place& at, dev_t dev, ino_t ino);

struct MoveResult {
    std::string name;   // its name in the folder; empty when it was not moved
    std::string error;  // why not
};

// The name a moved file takes when `name` is taken: n = 0 is the name itself, then NAME~1.EXT,
// NAME~2.EXT, ..., the base cut so that it and ~n fit DOS's eight characters (EICA~100.COM,
// E~100000.COM, ~1000000.COM). nullopt past ~9999999, the last number eight characters hold.
std::optional<std::string> numberedName(std::string_view name, unsigned long n);

// The folder of /MOVE, held open for the whole scan, with the names in it (upper case: DOS names
// are one name in any letter case) read once, so that a free name is found without listing the
// folder for every file.
class MoveFolder {
  public:
    explicit MoveFolder(dos::host::Fd folder);

    int fd() const { return folder_.get(); }
    // The unfinished copies of stopped moves that were found in the folder, and removed.
    const std::vector<Leftover>& leftovers() const { return leftovers_; }
    dev_t dev() const { return dev_; }
    ino_t ino() const { return ino_; }

    // Moves the entry `from` into the folder if it is still the file scanned, under its own name
    // or, when that is taken, the next free numbered name. Across file systems the file is copied
    // in full (mode without set-id bits, times) and synced before the original is removed.
    MoveResult move(const dos::host::Place& from, dev_t dev, ino_t ino);

  private:
    // The next name for `name` not yet taken in the folder, or nullopt.
    std::optional<std::string> freeName(const std::string& name);
    bool renameIn(const dos::host::Place& from, const std::string& aside, MoveResult& r);
    std::string copyIn(int in, const struct stat& st, std::string& error);
    bool nameCopy(const std::string& temp, const std::string& name, MoveResult& r,
                  std::string& error);

    dos::host::Fd folder_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::vector<Leftover> leftovers_;
    std::unordered_set<std::string> taken_;
    // For each upper-case name, the number to try next: names already tried are not tried again.
    std::unordered_map<std::string, unsigned long> next_;
};

}  // namespace scanpm
