// Proven processes (see process_proof.h).
#include "tools/scanpm/process_proof.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace scanpm {

using dos::host::Fd;

// The C library's header of these two calls lacks C linkage for C++; the calls are made directly.

namespace {

// Whether the process of /proc/PID `dir` runs as this user, by its real and effective user ids
// (its /proc files are root's once it has changed its ids, whoever it runs as).
bool ownedByThisUser(const std::string& dir) {
    const Fd fd(::open((dir + "/status").c_str(), O_RDONLY | O_CLOEXEC));
    char buf[4096];
    const ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf - 1) : -1;
    if (n <= 0) {
        return false;
    }
    const std::string_view text(buf, static_cast<size_t>(n));
    const size_t at = text.find("\nUid:");
    if (at == std::string_view::npos) {
        return false;
    }
    // "Uid:\treal\teffective\tsaved\tfilesystem"
    std::string_view rest = text.substr(at + 5);
    const uid_t me = ::getuid();
    for (int field = 0; field < 2; ++field) {
        while (!rest.empty() && (rest.front() == '\t' || rest.front() == ' ')) {
            rest.remove_prefix(1);
        }
        unsigned long long v = 0;
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            v = v * 10 + static_cast<unsigned>(rest[digits] - '0');
            ++digits;
        }
        if (digits == 0 || v != me) {
            return false;
        }
        rest.remove_prefix(digits);
    }
    return true;
}

}  // namespace

std::optional<unsigned long long> processStart(pid_t pid, std::string_view name) {
    if (pid <= 1) {
        return std::nullopt;
    }
    const std::string dir = "/proc/" + std::to_string(pid);
    if (!ownedByThisUser(dir)) {
        return std::nullopt;
    }
    const Fd fd(::open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    char buf[1024];
    const ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf - 1) : -1;
    if (n <= 0) {
        return std::nullopt;
    }
    const std::string_view text(buf, static_cast<size_t>(n));
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so the last ')'.
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        text.substr(open + 1, close - open - 1) != name) {
        return std::nullopt;
    }
    // The fields after the name, from the third (the state) on; the start time is the 22nd.
    std::string_view rest = text.substr(close + 1);
    unsigned field = 2;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        const size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        ++field;
        if (field == 3 && (word == "Z" || word == "X")) {
            return std::nullopt;  // ended, only not reaped yet
        }
        if (field == 22) {
            unsigned long long v = 0;
            for (char c : word) {
                if (c < '0' || c > '9') {
                    return std::nullopt;
                }
                v = v * 10 + static_cast<unsigned>(c - '0');
            }
            return word.empty() ? std::nullopt : std::optional(v);
        }
    }
    return std::nullopt;
}

Fd provenProcess(pid_t pid, unsigned long long started, std::string_view name) {
    if (pid <= 1) {
        return Fd();
    }
    // Taken first: from here on the pidfd holds this very process, whoever gets its number.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        return Fd();
    }
    const auto start = processStart(pid, name);
    if (!start || *start != started || endedWithin(pidfd.get(), 0)) {
        return Fd();
    }
    return pidfd;
}

bool endedWithin(int pidfd, int ms) {
    if (pidfd < 0) {
        return true;  // no process is held: there is nothing to wait for
    }
    pollfd p{pidfd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return r != 0;
}

bool signalProcess(int pidfd, int sig) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

}  // namespace scanpm
