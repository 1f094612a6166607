// Starting a program, and waiting for it: the one way every part of the system starts a process
// (posix_spawn, its attributes and file actions owned by one object and released on every way
// out; a start that posix_spawn cannot make, by fork, with the same steps taken by hand).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/result.h"

namespace dos::host {

namespace fs = std::filesystem;

struct Program {
    std::string path;  // host path of the program
    // A held handle of the program: it is started from this very file, never looked up by
    // `path` again (the name may meanwhile lead elsewhere). -1: started by `path`.
    int file = -1;
    std::vector<std::string> args;  // argv, the program's own name first
    fs::path cwd;                   // folder it starts in; empty: this process's
    int cwdFolder = -1;             // a held folder to start in instead (wins over cwd)
    std::vector<int> keep;          // further handles, given to the program as 3, 4, ...
    // Environment as NAME=VALUE; nullopt: this process's.
    std::optional<std::vector<std::string>> env;
    int in = -1, out = -1, err = -1;  // handles for 0, 1, 2; -1: this process's
    bool newSession = false;          // a session of its own (no controlling terminal)
    bool defaultSignals = true;       // SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE at default
    bool allSignalsDefault = false;   // every signal at default (with defaultSignals)
    // A terminal (its handle): the program gets a session of its own with this terminal as its
    // controlling terminal, on 0, 1 and 2 (in, out, err and newSession are then not used).
    int terminal = -1;
    // Every handle of this process but those given is closed in the program, close-on-exec or
    // not.
    bool closeOthers = false;
    // The program gets this signal when the process that started it ends (0: none). A program
    // whose starter has ended before the program is started is not started (ESRCH).
    int parentDeathSignal = 0;
};

// Starts the program without waiting; its pid, or the errno of the failure (of the start itself,
// of a file action, or of the program's exec).
Result<pid_t> start(const Program& p);
// Waits for a started program; its exit status, or 128 + the signal that ended it.
int wait(pid_t pid);
// The same, waiting at most `ms` milliseconds (on a pidfd: the end wakes the wait at once);
// nullopt while the program still runs.
std::optional<int> waitWithin(pid_t pid, int ms);

}  // namespace dos::host
