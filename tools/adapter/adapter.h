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

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/names.h"
#include "host/drives.h"
#include "host/entries.h"
#include "host/fd.h"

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

// The keyboard's signals (Ctrl-C, Ctrl-\\), a hang-up and SIGTERM, caught for the whole run: each
// is recorded and passed on to the program running at the moment, and the run tidies up (its
// work folder, partial files) before it ends as the signal would have ended it (endBy). A broken
// pipe on the screen is ignored. Called first thing by each adapter's main.
void guardSignals();
// The signal that asked this run to end; 0 when none came.
int endSignal();

// How a started program ended.
struct Ended {
    int status = 1;         // its exit status, or 128 + the signal that ended it
    int signal = 0;         // the signal that asked this run to end (endSignal()), 0 when none came
    bool deadline = false;  // it ran past Watch::deadlineSeconds and was killed
    bool stopped = false;   // Watch::output refused more and it was killed
};

// What runProgram does besides waiting.
struct Watch {
    // The program's standard output through a pipe, in the order it comes; returning false
    // kills the program (more came than may). Unset: the output goes where this process's goes.
    std::function<bool(std::string_view)> output;
    // The same for its standard error; it cannot stop the program.
    std::function<void(std::string_view)> errors;
    unsigned deadlineSeconds = 0;     // kills the program when it runs longer; 0: no deadline
    std::uint64_t fileSizeLimit = 0;  // the largest file the program may write; 0: no limit
    bool cLocale = false;             // messages in plain ASCII: LC_ALL=C, LANG=C
    // Names the program is given that the user never gave (a handle's /proc name), each with the
    // DOS name it stands for: the program's output and errors that no function above takes are
    // passed on a line at a time with every such name replaced by its DOS name.
    std::vector<std::pair<std::string, std::string>> shownAs;
    // Called about once a second while the program runs (a countdown on the screen, say).
    std::function<void()> tick;
};

// `text` with every occurrence of each first name of `names` replaced by its second.
std::string showNames(std::string_view text,
                      const std::vector<std::pair<std::string, std::string>>& names);

// Runs `program` (a host path) with `args` in the held folder `folder` and waits for it; `keep`
// are handles it gets as 3, 4, ... Its input is closed (/dev/null), and it runs in a session of
// its own, so it can never ask anything through the terminal. The signals of guardSignals() are
// passed on to it and reported in Ended::signal; this process outlives it, so it can clean up
// before ending likewise. A file that would grow past Watch::fileSizeLimit is refused to the
// program by the kernel (it ends by SIGXFSZ), so it never fills the disk first.
Ended runProgram(const std::string& program, const std::vector<std::string>& args, int folder,
                 const std::vector<int>& keep = {}, const Watch& watch = {});

// Ends this process as `signal` would have (after its cleanup), so its caller sees a Ctrl-C.
[[noreturn]] void endBy(int signal);

// What sets one adapter apart at the start and the end of its run; the rest of its main() is the
// same for all of them (runMain).
struct Program {
    const char* settingsName;  // the prefix of its messages about the settings ("zip error")
    const char* usage;         // printed for -h, and nothing else is done
    int refused;               // the exit status of a command line or settings that cannot be used
    int failed;                // the exit status of an unexpected error
    // Says one line of its own on standard error: the text of an unexpected error, and of a
    // command line that cannot be used unless `badArguments` says that.
    void (*say)(const std::string& text);
    void (*badArguments)(const std::string& error) = nullptr;
    void (*badSettings)() = nullptr;  // after the settings' own message
    // Last, with the signal that asked the run to end (0 when none came), before it ends so.
    void (*atEnd)(int signal) = nullptr;
};

// The part of main() after the command line is read: a command line or settings that cannot be
// used are refused, `run` is called and an exception it throws said, and a signal that asked for
// the end ends the process once `run` has tidied up. Returns the exit status.
int runChecked(const Program& program, const std::string& argumentError,
               const std::function<int()>& run);

// An adapter's main(): its signals guarded first, its command line read by `parse`, the usage
// for -h, then runChecked with `run` on the request.
template <typename Request>
int runMain(const Program& program, int argc, char** argv,
            Request (*parse)(const std::vector<std::string>&), int (*run)(const Request&)) {
    guardSignals();
    dos::host::Drives drives;  // the program's drive state, for its whole run
    const Request request = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (request.help) {
        std::fputs(program.usage, stdout);
        return 0;
    }
    return runChecked(program, request.error, [&] { return run(request); });
}

// The text of `bytes` fit to show and keep, by the one rule of dos::printable: what a terminal
// would act on, and bytes that are not UTF-8, made '?'.
std::string printable(std::string_view bytes);

// The last lines a program printed, at most `lines` of at most `width` bytes each: a line
// ends at LF, and a CR inside a line starts it again, as on the screen.
class LastLines {
  public:
    explicit LastLines(size_t lines = 8, size_t width = 200) : max_(lines), width_(width) {}
    void feed(std::string_view bytes);
    // A line of its own (the adapter's own message); a line begun by the program ends first.
    void add(std::string_view line);
    // The lines kept, the one still open included, made printable.
    std::vector<std::string> lines() const;

  private:
    void push(std::string line);
    size_t max_, width_;
    std::vector<std::string> done_;
    std::string open_;
};

// A work folder of this run inside the held folder `parent` (made with mkdirat), removed with
// all it holds, through handles, when the run ends. It is held locked (flock) while it exists, so
// the next start of the program can tell the work folder of a killed run (dos/update_work.h).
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
    Fd lock_;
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
// of that name, a read-only file, a pipe or device, and a program in use (dos::isProgramInUse)
// are left alone. Returns an error text, empty on success.
std::string placeFile(const Place& made, int folder, std::string_view name);

}  // namespace adapter
