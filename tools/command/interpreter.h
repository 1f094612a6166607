// The command interpreter of the working folder (COMMAND.COM), as the rest of the system sees it:
// a line is parsed the way DOS parses it (%VAR% references, redirections and pipes, words,
// literal pieces last) and run as an internal command, a batch file or a Linux program started
// directly. No shell is ever involved. Every DOS name a command takes goes through the dos
// library's one resolve (dos/names.h), which keeps it inside its drive.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/host_file.h"
#include "dos/names.h"
#include "tools/command/parse.h"

namespace command {

using dos::sameName;
using dos::upper;

// ---- Running ----

struct Command {
    std::string word;  // the command word as typed (literal pieces decoded, quotes removed)
    std::string rest;  // the raw text after the command word, leading separator kept
    std::vector<std::string> args;  // the rest split into decoded arguments
    // An internal command's words as its row takes them apart (command_table.h): the arguments
    // that are no switches, and the letters of the switches given, upper case.
    std::vector<std::string> params{};
    std::string switches{};
    bool has(char letter) const { return switches.find(letter) != std::string::npos; }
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

}  // namespace command
