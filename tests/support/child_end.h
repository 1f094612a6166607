// Waiting for a child process of the test to end, as it ends (its pidfd becomes readable then),
// within a time limit. Header-only, like temp_dir.h.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace zentis::testing {

// Reaps `child` once it has ended, into `status`; false when it still runs after `limit`.
inline bool waitForChild(pid_t child, int& status, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    for (;;) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (ended >= 0) {
                ::close(ended);
            }
            return false;
        }
        if (ended >= 0) {
            pollfd p{ended, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a kernel without pidfds
        }
    }
    if (ended >= 0) {
        ::close(ended);
    }
    return true;
}

}  // namespace zentis::testing
