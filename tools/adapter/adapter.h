// What WGET.EXE, ZIP.EXE and UNZIP.EXE share: the small programs of the working folder that stand
// in front of the system's wget, zip and unzip.
//
// A DOS program gets its command tail unexpanded and expands its own wildcards without regard to
// case; its file names are DOS names on the drives of the platform settings. These adapters do
// that part through the DOS names library and then start the system's program by its full path
// (never a shell). Whatever they write lands first in a work folder of their own, made inside the
// held folder of the destination, and is then renamed from that folder's handle into the held
// destination folder: a link in the folder is replaced rather than written through, an existing
// file whose name differs only in case is replaced rather than joined by a twin, a failed run
// leaves the old files whole, and a folder on the way swapped for a link meanwhile changes nothing
// outside the drive, because no step after the lookup goes by a path string.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/host_file.h"
#include "dos/names.h"

namespace adapter {

namespace fs = std::filesystem;
using dos::host::Fd;
using dos::host::Place;

// Loads the platform settings (ZENTIS.INI, ZENTIS_* variables); on failure says why, prefixed by
// `program`, and returns false.
bool loadSettings(const char* program);

// Prints one line of the program's own messages on standard error.
void say(const char* program, const std::string& text);

// `path` as an argument for a program started in `base`: relative when it lies below `base`
// ("./" in front of a name that starts with '-'), absolute otherwise.
std::string argumentFor(const fs::path& path, const fs::path& base);

// The current folder, held (the process's own current folder, whatever its path is meanwhile).
Fd currentFolder();

// How a started program ended.
struct Ended {
    int status = 1;  // its exit status, or 128 + the signal that ended it
    int signal = 0;  // the signal that ended it (or this process), 0 when it exited
};

// Runs `program` (a host path) with `args` in the held folder `folder` and waits for it; `keep`
// are handles it gets as 3, 4, ... Its input is closed (/dev/null), and it runs in a session of
// its own, so it can never ask anything through the terminal. The keyboard's signals (Ctrl-C)
// and a hang-up or SIGTERM to this process are passed on to it and reported as the signal; this
// process outlives it, so it can clean up before ending likewise.
Ended runProgram(const std::string& program, const std::vector<std::string>& args, int folder,
                 const std::vector<int>& keep = {});

// Ends this process as `signal` would have (after its cleanup), so its caller sees a Ctrl-C.
[[noreturn]] void endBy(int signal);

// A work folder of this run inside the held folder `parent` (made with mkdirat), removed with
// all it holds, through handles, when the run ends.
class WorkFolder {
  public:
    explicit WorkFolder(int parent);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool ok() const { return static_cast<bool>(fd_); }
    // The held work folder; -1 when it could not be made, and then `error` says why.
    int fd() const { return fd_.get(); }
    const std::string& error() const { return error_; }
    // Removes it now (before the run ends by a signal, say).
    void remove();

  private:
    Fd parent_;
    Fd fd_;
    std::string name_;
    std::string error_;
};

// Walks `components` down from the held folder `base`, each matched without regard to case,
// creating the folders that do not exist yet when `create` is set. A link, a file or a name that
// cannot be used on the way stops the walk: nothing is followed out of `base`. Returns the held
// folder, or nullopt with `error` set.
std::optional<Fd> folderWithin(int base, const std::vector<std::string>& components, bool create,
                               std::string& error);

// Moves the finished file `made` to `name` in the held folder `folder`: over the existing entry
// whose name differs at most in case (a link there is replaced itself, its target untouched),
// with every other case variant of the name removed, or as `name` when there is none. A folder
// of that name, a read-only file, and a pipe or device are left alone. Returns an error text,
// empty on success.
std::string placeFile(const Place& made, int folder, std::string_view name);

}  // namespace adapter
