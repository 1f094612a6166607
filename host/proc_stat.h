// What /proc/PID/stat tells of a process.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/result.h"

namespace dos::host {

struct ProcStat {
    std::string name;  // the program's name as the kernel keeps it (at most 15 bytes)
    char state = 0;    // R, S, D, Z (ended, not yet reaped), X (dead), T, ...
    pid_t parent = 0;
    pid_t group = 0;                   // process group
    pid_t session = 0;                 // session
    unsigned long long startTime = 0;  // clock ticks after the machine's start

    // Ended, only not reaped yet (or dead).
    bool ended() const { return state == 'Z' || state == 'X'; }
};

// The name, state, parent, process group, session and start time of process `pid`; the errno when
// it cannot be read (ENOENT: there is no such process), EINVAL when the line cannot be parsed.
Result<ProcStat> procStat(pid_t pid);
// The same for a line of /proc/PID/stat as read.
Result<ProcStat> parseProcStat(std::string_view line);

}  // namespace dos::host
