// A process known only by its number is a stranger: a number read from a file may name another
// process once the one it named has ended and its number was given again. So a process of
// SCANPM's (the resident engine's keeper) is recorded by its number and its start time, and is
// signalled only through a pidfd taken first and proven afterwards: the process the pidfd holds
// still has the name it was given, the start time recorded and this user as its owner. Once the
// pidfd is taken, the number may be given again without the signal reaching another process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "dos/host_file.h"

namespace scanpm {

// The start time of `pid` (clock ticks after boot, from /proc/PID/stat) when it is a process of
// this user named `name`, not yet ended.
std::optional<unsigned long long> processStart(pid_t pid, std::string_view name);

// A pidfd of the process `pid` when it is still the process of this user named `name` that
// started at `started`; an empty handle otherwise (nothing is signalled then).
dos::host::Fd provenProcess(pid_t pid, unsigned long long started, std::string_view name);

// Whether the process of `pidfd` has ended, waiting at most `ms` milliseconds; no handle (-1)
// holds no process, which counts as ended.
bool endedWithin(int pidfd, int ms);

// Sends `sig` to the process of `pidfd`, and no other.
bool signalProcess(int pidfd, int sig);

}  // namespace scanpm
