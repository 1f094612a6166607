// Scanning on clamd daemons: SCANPM walks the tree and opens every file itself, and a daemon
// only says what the file it is handed holds. On a local socket the daemon is handed the very
// descriptor SCANPM holds (FILDES), so the file scanned is the file held; over TCP the file is
// streamed from that descriptor (INSTREAM).
//
// Each scan thread keeps one session (IDSESSION) with one request in flight, so a daemon has at
// most as many of SCANPM's files at a time as it has sessions. With several daemons a file goes to
// whichever has a free session, a daemon that joins during the scan included; a daemon that fails
// (refuses, hangs up, answers out of form, passes the file's deadline) is given no further file,
// and the file it had goes to another.
//
// A daemon's answers decide what SCANPM deletes, so a daemon is trusted only once it has shown on
// first contact that it calls a file of random bytes clean and (for daemons of the setting, with
// signatures of their own) that it finds the anti-virus test file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tools/scanpm/daemon_reply.h"
#include "tools/scanpm/kernel_wait.h"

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

// How long a daemon may take over one file of `size` bytes: `seconds` (the setting
// ENGINE_TIMEOUT), and 10 s more for each 100 MB, from the moment the file is handed over.
std::chrono::milliseconds daemonDeadline(off_t size, unsigned seconds);

// One connection to a daemon in a session.
class DaemonSession {
  public:
    using Clock = std::chrono::steady_clock;

    // Connects within `timeoutMs`, or until `stop`; nullptr and `error` when the daemon cannot
    // be reached.
    static std::unique_ptr<DaemonSession> open(const DaemonAddress& a, int timeoutMs,
                                               std::string& error,
                                               const std::atomic<bool>* stop = nullptr);
    ~DaemonSession();
    DaemonSession(const DaemonSession&) = delete;
    DaemonSession& operator=(const DaemonSession&) = delete;

    // The daemon's VERSION answer; nullopt and `error` when there is none.
    std::optional<std::string> version(std::string& error, int timeoutMs = 5000,
                                       const std::atomic<bool>* stop = nullptr);
    // VERSION asked, and its answer read, apart, so that many daemons are asked at once: the
    // request's number, or 0 and `error`; then the answer to that request.
    unsigned long askVersion(std::string& error, int timeoutMs,
                             const std::atomic<bool>* stop = nullptr);
    std::optional<std::string> versionAnswer(unsigned long id, std::string& error, int timeoutMs,
                                             const std::atomic<bool>* stop = nullptr);
    // Scans the open file `fd` of `size` bytes. nullopt and `error` when the session failed
    // (the daemon went away, answered out of form, took more than `allowed` from the start of
    // the request, or stopped answering: no answer for a while and none to PING): the file was
    // not scanned. Gives up within a few hundredths of a second of `stop`, whether sending or
    // waiting.
    std::optional<DaemonVerdict> scan(int fd, off_t size, const std::atomic<bool>& stop,
                                      std::chrono::milliseconds allowed, std::string& error);

  private:
    DaemonSession(int sock, DaemonAddress address)
        : sock_(sock), tcp_(address.tcp), address_(std::move(address)) {}
    bool sendAll(const void* data, size_t size, const std::atomic<bool>* stop,
                 Clock::time_point deadline);
    bool sendDescriptor(int fd, const std::atomic<bool>* stop, Clock::time_point deadline);
    // Streams the file as one INSTREAM request; false when the daemon took it no further.
    bool stream(int fd, off_t size, const std::atomic<bool>& stop, Clock::time_point deadline,
                std::string& error, bool& unreadable);
    enum class End { Answer, Closed, TimedOut, Stopped, TooLong };
    // The next NUL-ended answer into `answer`, or why there is none.
    End readAnswer(const std::atomic<bool>* stop, Clock::time_point until, std::string& answer);

    int sock_ = -1;
    bool tcp_ = false;
    DaemonAddress address_;
    unsigned long next_ = 1;
    std::string pending_;  // bytes read past the last answer
};

// What a daemon must show on first contact before any file of the scan is handed to it.
enum class Proof {
    None,
    Clean,           // a file of random bytes is clean
    CleanAndSample,  // that, and the anti-virus test file is found
};

// The daemons one scan spreads its files over.
class DaemonPool {
  public:
    DaemonPool(std::vector<DaemonAddress> daemons, unsigned perDaemon, Proof proof,
               unsigned timeoutSeconds);
    ~DaemonPool();
    DaemonPool(const DaemonPool&) = delete;
    DaemonPool& operator=(const DaemonPool&) = delete;

    // Reaches every daemon, asks its version and has it prove itself; those that do are used.
    // The lines to show when none does (or when `stop` came first).
    std::optional<std::vector<std::string>> start(const std::atomic<bool>* stop = nullptr);

    // Daemons still starting (no socket yet): each joins the scan as soon as it answers and
    // has proved itself, until the pool ends; one that `gone` says has ended is given up.
    void admitWhenReady(std::vector<DaemonAddress> later,
                        std::function<bool(const DaemonAddress&)> gone);

    // Scans one file on whichever daemon has a free session; a daemon failing meanwhile is left
    // and the file tried on another. An Error verdict when no daemon could scan it. With `wait`
    // false, nullopt at once when no daemon has a session free (the caller scans it elsewhere).
    std::optional<DaemonVerdict> scan(int fd, off_t size, const std::atomic<bool>& stop,
                                      bool wait = true);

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
    // No daemon joins any more (the scan has ended).
    void endJoining();

    // Each daemon as it ended; while daemons may still join (before admitWhenReady, or after
    // endJoining), as no other thread then adds to it.
    const std::deque<Daemon>& daemons() const { return daemons_; }
    // The sessions of every daemon, those still to join included.
    unsigned capacity();
    // The daemons taking files now.
    unsigned inUse();

  private:
    // Version and proof of a daemon on a fresh session, or why it is not used.
    // `reached`: whether it could be connected to at all.
    std::unique_ptr<DaemonSession> meet(Daemon& d, const std::atomic<bool>* stop,
                                        std::string& error, bool* reached = nullptr);
    void watch();
    // Until a daemon still waiting makes its socket or ends (`woken` watches their folders), at
    // most one look's time.
    void waitForChange(KernelWait& woken);
    std::variant<Daemon*, std::optional<DaemonVerdict>> choose(
        const std::atomic<bool>& stop, bool wait, const std::string& lastFailure,
        std::uint64_t file, off_t size, std::unique_ptr<DaemonSession>& session);
    std::optional<DaemonVerdict> scanOn(Daemon& chosen, std::unique_ptr<DaemonSession> session,
                                        int fd, off_t size, const std::atomic<bool>& stop,
                                        std::string& error);
    void leave(Daemon& chosen, const std::atomic<bool>& stop, const std::string& why,
               std::string& lastFailure);

    std::mutex m_;
    std::condition_variable free_;
    std::deque<Daemon> daemons_;
    std::vector<DaemonAddress> later_;
    std::function<bool(const DaemonAddress&)> gone_;
    unsigned perDaemon_;
    Proof proof_;
    unsigned timeoutSeconds_;
    std::atomic<bool> ending_{false};
    std::thread watcher_;
};

}  // namespace scanpm
