// What /proc/PID/stat tells of a process.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "host/result.h"

namespace dos::host {

struct ProcStat {
    char state = 0;  // R, S, D, Z (ended, not yet reaped), X (dead), T, ...
    pid_t parent = 0;
    pid_t group = 0;    // process group
    pid_t session = 0;  // session
};

// The state, parent, process group and session of process `pid`; the errno when it cannot be read
// (ENOENT: there is no such process), EINVAL when the line cannot be parsed.
Result<ProcStat> procStat(pid_t pid);
// The same for a line of /proc/PID/stat as read.
Result<ProcStat> parseProcStat(std::string_view line);

}  // namespace dos::host
