// The command interpreter of the working folder (COMMAND.COM), as the rest of the system sees it:
// a line is parsed the way DOS parses it (%VAR% references, redirections and pipes, words,
// literal pieces last) and run as an internal command, a batch file or a Linux program started
// directly. No shell is ever involved.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace command {

// Everything the interpreter says goes to standard output, each line ended by CR LF.
void print(std::string_view text);
void printLine(std::string_view text = {});

// ---- Parsing (parse.cpp) ----

// Replaces %NAME% by the environment value (upper-case name first, then as written; undefined:
// nothing) and %% by %. With `params`, %0 to %9 are the batch parameters.
std::string expandVariables(std::string_view line, const std::vector<std::string>* params);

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
// Turns every sealed piece of `text` into its bytes; nothing else changes.
std::string decodeLiterals(std::string_view text);

std::string upper(std::string_view s);
bool sameName(std::string_view a, std::string_view b);  // case-insensitive

// ---- Running ----

struct Command {
    std::string word;  // the command word as typed (literal pieces decoded, quotes removed)
    std::string rest;  // the raw text after the command word, leading separator kept
    std::vector<std::string> args;  // the rest split into decoded arguments
};

struct Batch {
    std::vector<std::string> lines;
    size_t next = 0;                  // index of the line to run next
    std::vector<std::string> params;  // %0 .. %9, as written
    bool ended = false;
};

class Interpreter {
  public:
    // Starts on the drive that holds the process's current folder, in that folder; every other
    // drive starts at its root. The active settings must be in place.
    Interpreter();

    // Runs one line as typed at the prompt or given with /C.
    int runLine(std::string_view line);
    // Runs a line whose variables are already expanded.
    int runExpanded(std::string_view line);
    // Reads lines from standard input after a prompt until EXIT or the end of the input.
    int runInteractive();
    // Runs a batch file; `params` are %0 .. %9 as written on the command line.
    int runBatch(const std::filesystem::path& file, std::vector<std::string> params);

    std::string prompt() const;

    bool echoOn = true;
    bool exitRequested = false;
    bool calling = false;  // set while CALL runs a batch file that returns to its caller
    int status = 0;        // status of the last command
    Batch* batch = nullptr;

    // ---- Current folders, one per drive, as DOS keeps them (drives.cpp) ----
    // The current drive's folder is the process's own current folder, so programs started from
    // here and names without a drive see it; the other drives' folders are remembered here.

    char drive() const { return drive_; }
    // The DOS name of a drive's current folder, e.g. "A:\SUB" or "A:\".
    std::string currentFolder(char drive) const;
    // Host folder of a drive's current folder; empty when the drive is not mapped.
    std::filesystem::path hostFolder(char drive) const;
    // Makes the host folder `folder` the current folder of `drive`. False when it cannot be
    // entered.
    bool setFolder(char drive, const std::filesystem::path& folder);
    // Makes `drive` the current drive, in the folder it last had (its root when that is gone).
    bool switchDrive(char drive);
    // The DOS name as the dos library can resolve it: a drive-relative name on another drive
    // ("A:FILE.TXT") becomes one from that drive's current folder, and a rooted name without a
    // drive ("\X") gets the current drive. Names of unmapped drives are left as they are.
    std::string fullName(std::string_view dosName) const;

  private:
    int runSegment(const Segment& segment, int inFd, int outFd);
    int runCommand(std::string_view text);

    char drive_ = 'C';
    std::array<std::filesystem::path, 26> folders_;  // drives not current; empty: the root
};

// The DOS name of host folder `folder` on `drive` ("C:\ZENTIS"); the drive's root when the folder
// does not lie on it.
std::string dosFolderName(char drive, const std::filesystem::path& folder);

// Prints "Not ready reading drive A" or "Invalid drive specification" and returns true when the
// DOS name lies on a drive letter that has no folder.
bool reportBadDrive(std::string_view dosName);

// Copies the bytes of one host file to another (created or replaced, execute bits kept). On
// failure returns false with the DOS message in `error`.
bool copyFileBytes(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& error);

}  // namespace command
