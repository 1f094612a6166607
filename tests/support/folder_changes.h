// Waiting for a change in the file system as it happens: inotify on a folder and on every folder
// made in it later, so that a test waiting for a file to appear or grow looks again at each change
// instead of polling. Header-only, like temp_dir.h.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

namespace zentis::testing {

// The changes inside a folder and all the folders in it, as they happen.
class FolderChanges {
  public:
    explicit FolderChanges(const std::filesystem::path& dir)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watchTree(dir);
    }
    ~FolderChanges() { ::close(fd_); }
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Waits until `reached` holds, looked at first and after every change; false after `limit`.
    bool waitUntil(const std::function<bool()>& reached, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!reached()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return reached();
            }
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
            if (ready < 0 && errno != EINTR) {
                return reached();
            }
            // A signal to this process (a scan's own) only interrupts the wait; it goes on.
            if (ready > 0) {
                takeEvents();
            }
        }
        return true;
    }

  private:
    static constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                         IN_ATTRIB | IN_DELETE | IN_MOVED_FROM;
    // Watches `dir` and the folders in it (links are not followed).
    void watchTree(const std::filesystem::path& dir) {
        const int wd =
            ::inotify_add_watch(fd_, dir.c_str(), kChanges | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) {
            return;
        }
        folders_[wd] = dir;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                watchTree(it->path());
            }
        }
    }
    // Reads the queued events; a folder made meanwhile is watched from now on (what was made in
    // it before its watch is seen by the next look).
    void takeEvents() {
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if ((e->mask & IN_ISDIR) != 0 && (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
                    e->len > 0 && folders_.count(e->wd) != 0) {
                    watchTree(folders_[e->wd] / e->name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    int fd_;
    std::map<int, std::filesystem::path> folders_;
};

}  // namespace zentis::testing
