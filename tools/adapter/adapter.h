// What WGET.EXE, ZIP.EXE and UNZIP.EXE share: the small programs of the working folder that stand
// in front of the system's wget, zip and unzip.
//
// A DOS program gets its command tail unexpanded and expands its own wildcards without regard to
// case; its file names are DOS names on the drives of the platform settings. These adapters do
// that part through the DOS names library and then start the system's program by its full path
// (fork and execv, never a shell) on host paths. Whatever they write lands first in a work folder
// of their own beside the destination and is then renamed into place, so a link in the folder is
// replaced rather than written through, an existing file whose name differs only in case is
// replaced rather than joined by a twin, and a failed run leaves the old files whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/names.h"

namespace adapter {

namespace fs = std::filesystem;

// Loads the platform settings (ZENTIS.INI, ZENTIS_* variables); on failure says why, prefixed by
// `program`, and returns false.
bool loadSettings(const char* program);

// Prints one line of the program's own messages on standard error.
void say(const char* program, const std::string& text);

// What DOS says when a name does not lead to a file: "File not found - NAME", "Path not found -
// NAME", "Not ready reading drive A", "Invalid drive specification", "Invalid file name - NAME".
std::string lookupMessage(dos::Lookup status, std::string_view dosName);

// `path` as an argument for a program started in `base`: relative when it lies below `base`
// ("./" in front of a name that starts with '-'), absolute otherwise.
std::string argumentFor(const fs::path& path, const fs::path& base);

// How a started program ended.
struct Ended {
    int status = 1;  // its exit status, or 128 + the signal that ended it
    int signal = 0;  // the signal that ended it (or this process), 0 when it exited
};

// Runs `program` (a host path) with `args` in folder `cwd` and waits for it. The keyboard's
// signals (Ctrl-C) reach the program; a hang-up or SIGTERM to this process ends the program and is
// reported as the signal. This process outlives them, so it can clean up before ending likewise.
Ended runProgram(const std::string& program, const std::vector<std::string>& args,
                 const fs::path& cwd);

// Ends this process as `signal` would have (after its cleanup), so its caller sees a Ctrl-C.
[[noreturn]] void endBy(int signal);

// A work folder of this run inside `parent`, removed with all it holds when the run ends.
class WorkFolder {
  public:
    explicit WorkFolder(const fs::path& parent);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    // Empty when the folder could not be made; `error` says why.
    const fs::path& path() const { return path_; }
    const std::string& error() const { return error_; }
    // Removes it now (before the run ends by a signal, say).
    void remove();

  private:
    fs::path path_;
    std::string error_;
};

// The entries of `folder` whose names equal `name` without regard to case: the exact spelling
// first, the others sorted.
std::vector<fs::path> caseVariants(const fs::path& folder, std::string_view name);

// Walks `components` down from `base`, each matched without regard to case, creating the folders
// that do not exist yet when `create` is set. A link, a file or a name that cannot be used on the
// way stops the walk: nothing is followed out of `base`. Returns the folder, or nullopt with
// `error` set.
std::optional<fs::path> folderWithin(const fs::path& base,
                                     const std::vector<std::string>& components, bool create,
                                     std::string& error);

// Moves the finished file `made` to `name` in `folder`: over the existing entry whose name
// differs at most in case (a link there is replaced itself, its target untouched), with every
// other case variant of the name removed, or as `name` when there is none. A folder of that name
// and a read-only file are left alone. Returns an error text, empty on success.
std::string placeFile(const fs::path& made, const fs::path& folder, std::string_view name);

}  // namespace adapter
