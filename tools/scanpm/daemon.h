// Scanning on clamd daemons: SCANPM walks the tree and opens every file itself, and a daemon
// only says what the file it is handed holds. On a local socket the daemon is handed the very
// descriptor SCANPM holds (FILDES), so the file scanned is the file held; over TCP the file is
// streamed from that descriptor (INSTREAM).
//
// Each scan thread keeps one session (IDSESSION) with one request in flight, so a daemon has at
// most as many of SCANPM's files at a time as it has sessions. With several daemons a file goes to
// whichever has a free session; a daemon that fails (refuses, hangs up, answers out of form) is
// given no further file, and the file it had goes to another.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/scanpm/daemon_reply.h"

namespace scanpm {

struct DaemonAddress {
    bool tcp = false;
    std::string path;  // the local socket
    std::string host;  // for TCP
    std::string port;
    std::string label() const { return tcp ? host + ":" + port : path; }
};

// The daemons of the setting "clamd:PATH" or "tcp:HOST:PORT[,HOST:PORT...]"; the message when the
// value is neither.
std::variant<std::vector<DaemonAddress>, std::string> parseDaemonList(const std::string& value);

// One connection to a daemon in a session.
class DaemonSession {
  public:
    // Connects within `timeoutMs`; nullptr and `error` when the daemon cannot be reached.
    static std::unique_ptr<DaemonSession> open(const DaemonAddress& a, int timeoutMs,
                                               std::string& error);
    ~DaemonSession();
    DaemonSession(const DaemonSession&) = delete;
    DaemonSession& operator=(const DaemonSession&) = delete;

    // The daemon's VERSION answer; nullopt and `error` when there is none.
    std::optional<std::string> version(std::string& error, int timeoutMs = 5000);
    // Scans the open file `fd` of `size` bytes. nullopt and `error` when the session failed
    // (the daemon went away, answered out of form, or stopped answering: no answer for a while
    // and none to PING): the file was not scanned. Gives up within a few hundredths of a second
    // of `stop`.
    std::optional<DaemonVerdict> scan(int fd, off_t size, const std::atomic<bool>& stop,
                                      std::string& error);

  private:
    DaemonSession(int sock, DaemonAddress address)
        : sock_(sock), tcp_(address.tcp), address_(std::move(address)) {}
    bool sendAll(const void* data, size_t size, const std::atomic<bool>* stop);
    bool sendDescriptor(int fd);
    // The next NUL-ended answer; nullopt on end of connection, stop, timeout (`timedOut` says
    // which) or an endless one.
    std::optional<std::string> readAnswer(const std::atomic<bool>* stop, int timeoutMs,
                                          bool* timedOut = nullptr);

    int sock_ = -1;
    bool tcp_ = false;
    DaemonAddress address_;
    unsigned long next_ = 1;
    std::string pending_;   // bytes read past the last answer
    bool endless_ = false;  // the last answer read was given up as endless
};

// The daemons one scan spreads its files over.
class DaemonPool {
  public:
    DaemonPool(std::vector<DaemonAddress> daemons, unsigned perDaemon);

    // Reaches every daemon and asks its version; those that answer are used. The lines to show
    // when none answers.
    std::optional<std::vector<std::string>> start();

    // Scans one file on whichever daemon has a free session; a daemon failing meanwhile is left
    // and the file tried on another. An Error verdict when no daemon could scan it.
    DaemonVerdict scan(int fd, off_t size, const std::atomic<bool>& stop);

    struct Daemon {
        DaemonAddress address;
        std::string version;  // its VERSION answer
        std::string failure;  // why it was left (empty: it served to the end)
        bool failedDuringScan = false;
        unsigned long files = 0;  // files it answered for
        // Sessions not in use, and how many exist.
        std::vector<std::unique_ptr<DaemonSession>> idle;
        unsigned open = 0;
    };
    // After the scan: each daemon as it ended.
    const std::vector<Daemon>& daemons() const { return daemons_; }
    unsigned capacity() const { return perDaemon_ * static_cast<unsigned>(daemons_.size()); }

  private:
    std::mutex m_;
    std::condition_variable free_;
    std::vector<Daemon> daemons_;
    unsigned perDaemon_;
};

}  // namespace scanpm
