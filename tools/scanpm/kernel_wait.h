// Waiting on what the kernel reports rather than on a clock: a process's end (its pidfd), a name
// made in, moved into or removed from a folder (inotify on the folder's handle), any handle that
// becomes readable (a signalfd). What the kernel cannot report (a lock let go, a socket made but
// not yet listened on) is asked again at each tick; a wait whose watch cannot be had falls back
// on that tick alone.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <vector>

#include "host/fd.h"

namespace scanpm {

using WaitClock = std::chrono::steady_clock;

// No deadline: the wait ends when what it waits for comes, or once it is stopped.
inline constexpr WaitClock::time_point kNoDeadline = WaitClock::time_point::max();

class KernelWait {
  public:
    // Wakes when the process of `pidfd` ends, and keeps waking the wait once it has: `ready`
    // counts its end. No handle (-1) is no process, and adds nothing.
    KernelWait& process(int pidfd);
    // Wakes when a name is made in, moved into or removed from the folder of handle `folder`.
    KernelWait& folder(int folder);
    // Wakes when `fd` becomes readable, for as long as it is: `ready` reads what it holds.
    KernelWait& readable(int fd);

    // Waits until `ready()` holds: true then; false at `deadline` or once `stopped()` (a signal
    // ends a wait at once), which is asked before `ready`. `ready` is asked at once, after each
    // thing the kernel reports, and at least every `tick`.
    bool until(const std::function<bool()>& ready, WaitClock::time_point deadline,
               const std::function<bool()>& stopped = nullptr,
               std::chrono::milliseconds tick = std::chrono::milliseconds(100));

  private:
    dos::host::Fd inotify_;
    bool watchMissing_ = false;  // a folder could not be watched: the tick is all there is
    std::vector<pollfd> fds_;
};

// The time from now until `deadline` in milliseconds, at most `most`, 0 once it has passed.
int msUntil(WaitClock::time_point deadline, int most);

}  // namespace scanpm
