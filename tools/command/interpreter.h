// The command interpreter of the working folder (COMMAND.COM), as the rest of the system sees it:
// a line is parsed the way DOS parses it (%VAR% references, redirections and pipes, words,
// literal pieces last) and run as an internal command, a batch file or a Linux program started
// directly. No shell is ever involved. Every DOS name a command takes goes through the dos
// library's one resolve (dos/names.h), which keeps it inside its drive.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/names.h"
#include "host/fd.h"
#include "host/lookup.h"

namespace command {

using dos::sameName;
using dos::upper;

// What a command prints goes to standard output, each line ended by CR LF.
void print(std::string_view text);
void printLine(std::string_view text = {});
// What DOS writes to the screen whatever the output is redirected to ("Bad command or file
// name", a refused wipe): standard error, which the interpreter never redirects.
void printScreen(std::string_view line);

// ---- The keyboard and Ctrl-C (keyboard.cpp) ----

// Installs the Ctrl-C handler: Ctrl-C stops the running command, never the interpreter.
void catchCtrlC();
// True once Ctrl-C was pressed since the last takeCtrlC().
bool ctrlCPressed();
// Clears and returns the Ctrl-C mark.
bool takeCtrlC();
// Shows "^C" the way DOS does (unless the terminal already echoed it) and ends the line.
void showCtrlC();
// read() of `fd` that Ctrl-C ends: -1 with errno EINTR when Ctrl-C was pressed, before the wait
// for input began or during it; other interruptions are waited through.
ssize_t readUnlessCtrlC(int fd, void* buf, size_t size);
// Reads one key from standard input (one byte; on a terminal without waiting for Enter). Returns
// false at the end of the input or when Ctrl-C was pressed.
bool readKey(char& key);
// Asks `question` and reads the answer: the first key that is not blank. Y gives true; `repeat`
// asks again until the answer is Y or N. The end of the input counts as N, or as Y with `eofYes`.
bool askYesNo(std::string_view question, bool repeat, bool eofYes = false);

// ---- Parsing (parse.cpp) ----

// Replaces %NAME% by the value of the environment `lookup` gives (undefined: nothing) and %% by
// %. With `params`, %0 to %9 are the batch parameters (from `shift` on); without, %0 to %9 stay.
using VariableLookup = std::function<std::string(const std::string&)>;
std::string expandVariables(std::string_view line, const std::vector<std::string>* params,
                            size_t shift, const VariableLookup& lookup);

struct Redirect {
    enum Kind { Input, Output, Append } kind = Output;
    std::string target;  // the DOS name, quotes removed and literal pieces decoded
};
struct Segment {
    std::string text;  // the command without its redirections
    std::vector<Redirect> redirects;
};
// Splits a line at its pipes and takes the redirections out of each part.
std::vector<Segment> splitPipeline(std::string_view line);

// Splits into arguments as DOS does: whitespace separates, a double-quoted stretch belongs to one
// argument (quotes removed), and sealed literal pieces turn into their bytes within their word.
std::vector<std::string> splitWords(std::string_view text);
// The same split, but each word kept as written (quotes and sealed pieces stay).
std::vector<std::string> splitRawWords(std::string_view text);
// Separates the first word (as written) from the rest, which keeps its leading separator.
std::pair<std::string, std::string> splitFirstWord(std::string_view text);
// `s` from its first character that is not a blank or a tab on.
std::string withoutLeadingBlanks(std::string_view s);
// Turns every sealed piece of `text` into its bytes; nothing else changes.
std::string decodeLiterals(std::string_view text);

// The command word of a line and the text after it, as DOS cuts them: the word ends at a blank
// or at one of , ; = and, for an internal command, at . / \ as well (ECHO. CD.. PATH=X).
struct CommandWord {
    std::string word;  // decoded, quotes removed
    std::string rest;  // raw text after the word
};
CommandWord cutCommandWord(std::string_view text, bool (*isInternal)(std::string_view upperName));

// ---- Batch files ----

// The lines of a batch file, read by the DOS text rules (dos/text_file.h). Throws dos::FileError.
std::vector<std::string> readBatchLines(dos::host::Fd file, const std::string& name);
// One batch line as DOS runs it: leading blanks go; a label or an empty line is not run; a
// leading @ keeps the line from being echoed.
struct BatchLine {
    bool run = false;
    bool quiet = false;
    std::string text;
};
BatchLine batchLine(std::string_view raw);

// ---- Running ----

struct Command {
    std::string word;  // the command word as typed (literal pieces decoded, quotes removed)
    std::string rest;  // the raw text after the command word, leading separator kept
    std::vector<std::string> args;  // the rest split into decoded arguments
};

// One batch file being run. Frames are data, not C++ calls: one batch naming another replaces
// the running one, CALL stacks a frame up to a depth limit.
struct BatchFrame {
    std::filesystem::path file;
    std::vector<std::string> lines;
    size_t next = 0;                  // index of the line to run next
    std::vector<std::string> params;  // %0 %1 ..., as written
    size_t shift = 0;                 // SHIFT count
    bool called = false;              // started by CALL: its end returns to the caller
};

inline constexpr size_t kMaxCallDepth = 32;
inline constexpr int kMaxLineNesting = 64;
// DOS's largest environment (COMMAND /E:32768).
inline constexpr size_t kEnvironmentSize = 32768;

class Interpreter {
  public:
    // Starts on the current drive, in the process's current folder; every other drive starts at
    // its root. The active settings must be in place.
    Interpreter();

    // Runs one line as typed at the prompt or given with /C.
    int runLine(std::string_view line);
    // Runs a line whose variables are already expanded.
    int runExpanded(std::string_view line);
    // Reads lines from standard input after a prompt until EXIT or the end of the input.
    int runInteractive();
    // Starts a batch file: under CALL it is stacked on the running one, otherwise it replaces the
    // running one. At the prompt (no batch running) it runs to its end before this returns.
    // `held` is the batch file opened beneath its drive: the lines are read through it, once.
    int startBatch(const std::filesystem::path& file, dos::host::Fd held,
                   std::vector<std::string> params, bool call);

    std::string prompt() const;
    char drive() const { return dos::currentDrive(); }
    // The DOS name of a drive's current folder, e.g. "A:\SUB" or "A:\".
    std::string currentFolder(char drive) const;

    // ---- The DOS environment (environment.cpp) ----
    // Variables as DOS keeps them, in the order they were made. Names are upper case unless they
    // came so from the environment the interpreter was started with.
    std::string variable(std::string_view name) const;
    // Sets (or with an empty value removes) a variable; false, after "Out of environment space",
    // when it does not fit.
    bool setVariable(std::string_view name, std::string_view value);
    const std::vector<std::pair<std::string, std::string>>& variables() const { return env_; }
    // The environment a program gets: the DOS one, plus what Linux programs and the platform
    // need (HOME, TERM, LANG, the ZENTIS_* settings).
    std::vector<std::string> programEnvironment() const;

    bool echoOn = true;
    bool exitRequested = false;
    bool calling = false;  // set while CALL runs a line, so a batch it names is stacked
    int errorLevel = 0;    // ERRORLEVEL: the exit code of the last program
    int lastResult = 0;    // the outcome of the last command: the exit status of COMMAND /C
    std::vector<BatchFrame> batches;  // the running batch files, innermost last

  private:
    int runSegment(const Segment& segment, int inFd, int outFd);
    int runCommand(std::string_view text);
    void runBatches();
    void initEnvironment();

    bool inBatchLoop_ = false;
    int depth_ = 0;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<std::string> hostKept_;  // NAME=VALUE entries kept for Linux programs
};

// The DOS name of host folder `folder` on `drive` ("C:\ZENTIS"); the drive's root when the folder
// does not lie on it.
std::string dosFolderName(char drive, const std::filesystem::path& folder);

// Prints DOS's message for a name that did not resolve to anything usable ("Not ready reading
// drive A", "Invalid drive specification", ...) and returns true when the name lies on a drive
// letter that has no folder or holds a character no name can.
bool reportBadName(std::string_view dosName, const dos::Resolved& r);
bool reportBadDrive(std::string_view dosName);

// ---- Files on the drives (file_access.cpp) ----
//
// Every file action after a name's lookup goes through the host-file layer (dos/host_file.h):
// the entry's folder is held as a handle opened beneath its drive, so a folder swapped for a link
// between the lookup and the action leads nowhere outside the drive.

// Opens a resolved file for reading. The name is opened beneath its drive; only the entry's own
// link may lead elsewhere, as DOS reads through a link wherever it points. Never waits on a FIFO
// and never opens anything but a regular file (errno EINVAL then). An empty Fd with errno set.
dos::host::Fd openForReading(const dos::Resolved& r);
// The resolved entry of a file that an expansion or a folder walk found in `folder`.
dos::Resolved fileIn(const dos::Resolved& folder, const std::filesystem::path& file);
// The identity (device and inode) of what a name reads, or of the entry itself with `ownEntry`;
// nullopt when there is none.
std::optional<std::pair<dev_t, ino_t>> identityOf(const dos::Resolved& r, bool ownEntry = false);

// Writes all of `text` to `fd`; false on a write error.
bool writeAll(int fd, std::string_view text);
// The keyboard and screen the interpreter was started with: CON.
int keyboardFd();
int screenFd();

}  // namespace command
