// Waiting on the kernel (see kernel_wait.h).
#include "tools/scanpm/kernel_wait.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace scanpm {

namespace {

// The tick of a wait that cannot watch what it waits for.
constexpr int kUnwatchedTickMs = 20;

}  // namespace

KernelWait& KernelWait::process(int pidfd) {
    if (pidfd >= 0) {
        fds_.push_back({pidfd, POLLIN, 0});
    }
    return *this;
}

KernelWait& KernelWait::folder(int folder) {
    if (!inotify_) {
        inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (inotify_) {
            fds_.push_back({inotify_.get(), POLLIN, 0});
        }
    }
    // The folder is named through this process's handle, whatever became of its own name.
    const std::string path = "/proc/self/fd/" + std::to_string(folder);
    if (!inotify_ || ::inotify_add_watch(inotify_.get(), path.c_str(),
                                         IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                             IN_DELETE_SELF | IN_ONLYDIR) < 0) {
        watchMissing_ = true;
    }
    return *this;
}

KernelWait& KernelWait::readable(int fd) {
    if (fd >= 0) {
        fds_.push_back({fd, POLLIN, 0});
    } else {
        watchMissing_ = true;
    }
    return *this;
}

int msUntil(WaitClock::time_point deadline, int most) {
    if (deadline == kNoDeadline) {
        return most;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WaitClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, most));
}

bool KernelWait::until(const std::function<bool()>& ready, WaitClock::time_point deadline,
                       const std::function<bool()>& stopped, std::chrono::milliseconds tick) {
    const int tickMs = watchMissing_ ? std::min(static_cast<int>(tick.count()), kUnwatchedTickMs)
                                     : static_cast<int>(tick.count());
    while (true) {
        if (stopped && stopped()) {
            return false;
        }
        if (ready()) {
            return true;
        }
        if (deadline != kNoDeadline && WaitClock::now() >= deadline) {
            return false;
        }
        for (auto& p : fds_) {
            p.revents = 0;
        }
        const int r = ::poll(fds_.data(), fds_.size(), msUntil(deadline, tickMs));
        if (r > 0 && inotify_) {
            // The events say only that something changed: `ready` looks at what.
            char events[4096];
            while (::read(inotify_.get(), events, sizeof events) > 0) {
            }
        }
        if (r < 0 && errno != EINTR) {
            ::poll(nullptr, 0, msUntil(deadline, kUnwatchedTickMs));  // the tick alone, then
        }
    }
}

}  // namespace scanpm
