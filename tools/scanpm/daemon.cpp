// Scanning on clamd daemons (see daemon.h).
#include "tools/scanpm/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>

#include "tools/scanpm/kernel_wait.h"
#include "tools/scanpm/stop_signal.h"

namespace scanpm {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the stop flag.
constexpr int kSliceMs = 20;
// A file is streamed in chunks this large; a small file goes in one send with its request and
// the stream's end, so that no part of it waits on the peer's acknowledgement of another.
constexpr size_t kChunk = 1 << 20;
constexpr int kConnectMs = 3000;
// How often the pool looks again at a daemon still starting, besides when its folder changes.
constexpr int kJoinLookMs = 20;
// A file this large waits behind what its own daemon has in hand rather than go to another: a
// daemon that finds it in its cache of clean files spends a fraction of what a full scan costs, and
// the largest files, which are started first, would otherwise set the length of the whole scan.
constexpr off_t kWaitsForItsOwnDaemon = 1 << 20;
// How long a scan's answer may take before the daemon is asked, on a connection of its own,
// whether it still lives (PING), and how long it has to say PONG. One that says so is waited for
// (a large file takes its time); one that does not has failed: a machine gone from the network,
// a daemon stopped or hung. Its file goes to another daemon.
constexpr int kProbeAfterMs = 2000;
constexpr int kProbeAnswerMs = 2000;

std::string errorText(int err) {
    return std::strerror(err);
}

// Waits for `events` on `fd` in slices, giving up on `stop` or after `timeoutMs` (-1: never).
// 1 ready, 0 timed out or stopped, -1 error.
int waitFor(int fd, short events, const std::atomic<bool>* stop, int timeoutMs) {
    // One deadline for the whole wait, so that slices and interrupted polls do not lengthen it.
    // With a timeout of 50 ms the slices are 20, 20 and 10 at most.
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (stop != nullptr && stop->load()) {
            return 0;
        }
        // A short slice bounds how long a raised stop flag goes unnoticed, even when the wait has
        // no time limit.
        int slice = kSliceMs;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                return 0;
            }
            slice = static_cast<int>(std::min<long long>(slice, left));
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, slice);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 1) {
            return 1;
        }
    }
}

// As waitFor, until the point `until`.
int waitUntil(int fd, short events, const std::atomic<bool>* stop, Clock::time_point until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0
               ? 0
               : waitFor(fd, events, stop, static_cast<int>(std::min<long long>(left, 1 << 30)));
}

// A non-blocking socket connected to `a` within `timeoutMs` (or until `stop`), or -1 and `error`.
int connectTo(const DaemonAddress& a, int timeoutMs, std::string& error,
              const std::atomic<bool>* stop = nullptr) {
    const auto finish = [&](int s) {
        if (waitFor(s, POLLOUT, stop, timeoutMs) != 1) {
            error = "no answer within " + std::to_string(timeoutMs / 1000) + " s";
            ::close(s);
            return -1;
        }
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            error = errorText(err);
            ::close(s);
            return -1;
        }
        return s;
    };
    if (!a.tcp) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (a.path.size() >= sizeof addr.sun_path) {
            error = "the socket's name is too long";
            return -1;
        }
        std::memcpy(addr.sun_path, a.path.c_str(), a.path.size() + 1);
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) {
            error = errorText(errno);
            return -1;
        }
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
            errno != EINPROGRESS && errno != EAGAIN) {
            error = errorText(errno);
            ::close(s);
            return -1;
        }
        return finish(s);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &found);
    if (r != 0) {
        error = ::gai_strerror(r);
        return -1;
    }
    int s = -1;
    for (addrinfo* i = found; i != nullptr && s < 0; i = i->ai_next) {
        s = ::socket(i->ai_family, i->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, i->ai_protocol);
        if (s < 0) {
            error = errorText(errno);
            continue;
        }
        if (::connect(s, i->ai_addr, i->ai_addrlen) != 0 && errno != EINPROGRESS) {
            error = errorText(errno);
            ::close(s);
            s = -1;
            continue;
        }
        s = finish(s);
    }
    ::freeaddrinfo(found);
    if (s >= 0) {
        // Requests and answers are small: none may wait for the peer's acknowledgement.
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return s;
}

// An answer cut to a line fit to show.
std::string shown(std::string_view answer) {
    // Bytes outside printable ASCII become question marks, since the answer comes from the other
    // end of a connection and ends up in a message.
    std::string out;
    for (char c : answer.substr(0, 60)) {
        out += c >= ' ' && c <= '~' ? c : '?';
    }
    return answer.size() > 60 ? out + "..." : out;
}

// Whether the daemon at `a` answers PING with PONG within `timeoutMs`; a probe cut short by
// `stop` counts as answered.
bool answersPing(const DaemonAddress& a, int timeoutMs, const std::atomic<bool>& stop) {
    std::string error;
    const int s = connectTo(a, timeoutMs, error, &stop);
    if (s < 0) {
        return stop.load();
    }
    // The z prefix tells clamd that the command ends in a NUL, and that its answer will too. The
    // sizeof here and in the other commands counts that NUL, so it must be sent.
    static constexpr char kPing[] = "zPING";
    std::string in;
    // From here on pong means that the exchange is still going well; a failed send, a timeout or a
    // closed connection turns it false and ends the loop. The 64 bytes bound what a peer that
    // never sends a NUL can make it collect.
    bool pong = ::send(s, kPing, sizeof kPing, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kPing);
    while (pong && in.find('\0') == std::string::npos && in.size() < 64) {
        char buf[64];
        const ssize_t n =
            waitFor(s, POLLIN, &stop, timeoutMs) == 1 ? ::recv(s, buf, sizeof buf, 0) : -1;
        if (n < 0 && errno == EINTR) {
            continue;
        }
        pong = n > 0;
        if (pong) {
            in.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(s);
    // The length 5 is given because a string built from the literal alone would end before the
    // NUL, and "PONGX" would then pass. A stop counts as an answer so that the daemon is not
    // blamed for it.
    return stop.load() || (pong && in.compare(0, 5, std::string("PONG\0", 5)) == 0);
}

}  // namespace

// Takes "clamd:/path" for one local socket or "tcp:host:port,host:port" for a list, and returns a
// text when neither fits. One bad entry refuses the whole list.
std::variant<std::vector<DaemonAddress>, std::string> parseDaemonList(const std::string& value) {
    std::vector<DaemonAddress> out;
    if (value.rfind("clamd:", 0) == 0 && value.size() > 7 && value[6] == '/') {
        DaemonAddress a;
        a.path = value.substr(6);
        out.push_back(a);
        return out;
    }
    if (value.rfind("tcp:", 0) == 0) {
        std::string_view list = std::string_view(value).substr(4);
        while (!list.empty()) {
            const size_t comma = list.find(',');
            const std::string_view one = list.substr(0, comma);
            // The last colon parts host from port, so a host with colons of its own stays whole:
            // "::1:3310" gives "::1" and "3310".
            const size_t colon = one.rfind(':');
            if (colon == std::string_view::npos || colon == 0 || colon + 1 == one.size()) {
                return "\"" + std::string(one) + "\" is not host:port";
            }
            DaemonAddress a;
            a.tcp = true;
            a.host = std::string(one.substr(0, colon));
            a.port = std::string(one.substr(colon + 1));
            out.push_back(a);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
        if (!out.empty()) {
            return out;
        }
    }
    return "\"" + value + "\" names no clamd daemon";
}

std::chrono::milliseconds daemonDeadline(off_t size, unsigned seconds) {
    const long long bytes = std::max<long long>(0, size);
    return std::chrono::seconds(seconds) +
           std::chrono::milliseconds(bytes / ((100ll << 20) / 10000));
}

std::unique_ptr<DaemonSession> DaemonSession::open(const DaemonAddress& a, int timeoutMs,
                                                   std::string& error,
                                                   const std::atomic<bool>* stop) {
    const int s = connectTo(a, timeoutMs, error, stop);
    if (s < 0) {
        return nullptr;
    }
    std::unique_ptr<DaemonSession> session(new DaemonSession(s, a));
    static constexpr char kStart[] = "zIDSESSION";
    if (!session->sendAll(kStart, sizeof kStart, stop,
                          Clock::now() + std::chrono::milliseconds(timeoutMs))) {
        error = "the connection was refused";
        return nullptr;
    }
    return session;
}

DaemonSession::~DaemonSession() {
    if (sock_ >= 0) {
        // Ends the session politely; a daemon gone already does not matter.
        static constexpr char kEnd[] = "zEND";
        ::send(sock_, kEnd, sizeof kEnd, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(sock_);
    }
}

bool DaemonSession::sendAll(const void* data, size_t size, const std::atomic<bool>* stop,
                            Clock::time_point deadline) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(sock_, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitUntil(sock_, POLLOUT, stop, deadline) != 1) {
                return false;
            }
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool DaemonSession::sendDescriptor(int fd, const std::atomic<bool>* stop,
                                   Clock::time_point deadline) {
    char dummy = 0;
    iovec iov{&dummy, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    while (true) {
        const ssize_t n = ::sendmsg(sock_, &msg, MSG_NOSIGNAL);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            waitUntil(sock_, POLLOUT, stop, deadline) == 1) {
            continue;
        }
        return false;
    }
}

DaemonSession::End DaemonSession::readAnswer(const std::atomic<bool>* stop, Clock::time_point until,
                                             std::string& answer) {
    while (true) {
        switch (takeAnswer(pending_, answer)) {
            case Taken::Answer:
                return End::Answer;
            case Taken::TooLong:
                return End::TooLong;
            case Taken::More:
                break;
        }
        const int ready = waitUntil(sock_, POLLIN, stop, until);
        if (ready != 1) {
            if (stop != nullptr && stop->load()) {
                return End::Stopped;
            }
            return ready == 0 ? End::TimedOut : End::Closed;
        }
        char buf[1024];
        const ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return End::Closed;
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::optional<std::string> DaemonSession::version(std::string& error, int timeoutMs,
                                                  const std::atomic<bool>* stop) {
    const unsigned long id = askVersion(error, timeoutMs, stop);
    if (id == 0) {
        return std::nullopt;
    }
    return versionAnswer(id, error, timeoutMs, stop);
}

unsigned long DaemonSession::askVersion(std::string& error, int timeoutMs,
                                        const std::atomic<bool>* stop) {
    const unsigned long id = next_++;
    static constexpr char kVersion[] = "zVERSION";
    if (!sendAll(kVersion, sizeof kVersion, stop,
                 Clock::now() + std::chrono::milliseconds(timeoutMs))) {
        error = "the connection was closed";
        return 0;
    }
    return id;
}

std::optional<std::string> DaemonSession::versionAnswer(unsigned long id, std::string& error,
                                                        int timeoutMs,
                                                        const std::atomic<bool>* stop) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer;
    switch (readAnswer(stop, until, answer)) {
        case End::Answer:
            break;
        case End::TooLong:
            error = "an answer to VERSION of more than " + std::to_string(kAnswerMax) +
                    " bytes with no end, which is not clamd's";
            return std::nullopt;
        default:
            error = "no answer to VERSION";
            return std::nullopt;
    }
    auto v = parseVersionReply(answer, id);
    if (!v) {
        error = "an answer that is not clamd's: \"" + shown(answer) + "\"";
    }
    return v;
}

bool DaemonSession::stream(int fd, off_t size, const std::atomic<bool>& stop,
                           Clock::time_point deadline, std::string& error, bool& unreadable) {
    static constexpr char kStream[] = "zINSTREAM";
    constexpr size_t kHead = sizeof kStream + 4;
    // The request, each chunk's length before it and the zero length after the last chunk, so
    // that a file of one chunk goes out in one send.
    std::vector<char> buf(
        kHead + std::min<size_t>(kChunk, static_cast<size_t>(std::max<off_t>(size, 0))) + 4);
    std::memcpy(buf.data(), kStream, sizeof kStream);
    size_t from = 0;  // where the bytes to send start in `buf`
    off_t at = 0;
    bool last = false;
    while (!last && !stop) {
        const size_t room = buf.size() - kHead - 4;
        size_t got = 0;
        while (got < room && at + static_cast<off_t>(got) < size) {
            const ssize_t n =
                ::pread(fd, buf.data() + kHead + got, room - got, at + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                error = std::string("cannot be read (") + std::strerror(errno) + ")";
                unreadable = true;
                return false;
            }
            if (n == 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        at += static_cast<off_t>(got);
        last = got < room || at >= size;
        const uint32_t len = htonl(static_cast<uint32_t>(got));
        std::memcpy(buf.data() + kHead - 4, &len, 4);
        size_t end = kHead + got;
        if (last) {
            if (got == 0) {
                end = kHead - 4;  // the zero length alone ends the stream
            }
            std::memset(buf.data() + end, 0, 4);
            end += 4;
        }
        if (!sendAll(buf.data() + from, end - from, &stop, deadline)) {
            return false;
        }
        from = sizeof kStream;  // the request goes once
    }
    return !stop;
}

std::optional<DaemonVerdict> DaemonSession::scan(int fd, off_t size, const std::atomic<bool>& stop,
                                                 std::chrono::milliseconds allowed,
                                                 std::string& error) {
    const unsigned long id = next_++;
    const auto deadline = Clock::now() + allowed;
    const std::string late =
        " within " + std::to_string((allowed.count() + 999) / 1000) + " s (ENGINE_TIMEOUT)";
    bool sent = true;
    if (!tcp_) {
        static constexpr char kFildes[] = "zFILDES";
        sent = sendAll(kFildes, sizeof kFildes, &stop, deadline) &&
               sendDescriptor(fd, &stop, deadline);
    } else {
        bool unreadable = false;
        sent = stream(fd, size, stop, deadline, error, unreadable);
        if (unreadable) {
            // The stream is ended short and the answer dropped.
            return DaemonVerdict{DaemonVerdict::Kind::Error, error};
        }
        // A daemon that refuses the stream as too long says so and closes: read what it said.
    }
    if (stop) {
        error = "stopped";
        return std::nullopt;
    }
    std::string answer;
    End end = End::Closed;
    if (!sent) {
        end = readAnswer(&stop, std::min(deadline, Clock::now() + std::chrono::seconds(1)), answer);
        if (end == End::TimedOut && Clock::now() >= deadline) {
            error = "no answer: the file was not taken" + late;
            return std::nullopt;
        }
    } else {
        while (true) {
            const auto probeAt = Clock::now() + std::chrono::milliseconds(kProbeAfterMs);
            end = readAnswer(&stop, std::min(deadline, probeAt), answer);
            if (end != End::TimedOut) {
                break;
            }
            if (Clock::now() >= deadline) {
                error = "no answer" + late;
                return std::nullopt;
            }
            if (!answersPing(address_, kProbeAnswerMs, stop)) {
                error = "no answer, and none to PING within " +
                        std::to_string(kProbeAnswerMs / 1000) + " s";
                return std::nullopt;
            }
        }
    }
    switch (end) {
        case End::Answer:
            break;
        case End::TooLong:
            error = "an answer of more than " + std::to_string(kAnswerMax) +
                    " bytes with no end, which is not clamd's";
            return std::nullopt;
        case End::Stopped:
            error = "stopped";
            return std::nullopt;
        default:
            error = stop ? "stopped" : "the daemon closed the connection";
            return std::nullopt;
    }
    auto verdict = parseScanReply(answer, id);
    if (!verdict) {
        error = "an answer that is not clamd's: \"" + shown(answer) + "\"";
    }
    return verdict;
}

namespace {

// An anonymous file holding `bytes`, or -1.
int fileOf(const std::string& bytes) {
    const int fd = ::memfd_create("scanpm-probe", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The anti-virus test file, from its published 68 characters (kept in two parts, so that this
// program does not itself hold the file's first bytes in a row).
std::string testSample() {
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!" +
           "$H+H*";
}

// Bytes no daemon can know beforehand (they need not be secret: a daemon that calls them
// infected is broken or lies).
std::string randomBytes(size_t n) {
    std::random_device device;
    std::mt19937_64 bytes((static_cast<std::uint64_t>(device()) << 32) ^ device());
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = bytes();
        std::memcpy(out.data() + i, &v, std::min<size_t>(8, n - i));
    }
    return out;
}

}  // namespace

DaemonPool::DaemonPool(std::vector<DaemonAddress> daemons, unsigned perDaemon, Proof proof,
                       unsigned timeoutSeconds)
    : perDaemon_(std::max(1u, perDaemon)), proof_(proof), timeoutSeconds_(timeoutSeconds) {
    for (auto& a : daemons) {
        Daemon d;
        d.address = std::move(a);
        daemons_.push_back(std::move(d));
    }
}

DaemonPool::~DaemonPool() {
    endJoining();
}

void DaemonPool::endJoining() {
    ending_ = true;
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

unsigned DaemonPool::capacity() {
    std::lock_guard<std::mutex> lock(m_);
    return perDaemon_ * static_cast<unsigned>(daemons_.size() + later_.size());
}

std::unique_ptr<DaemonSession> DaemonPool::meet(Daemon& d, const std::atomic<bool>* stop,
                                                std::string& error, bool* reached) {
    auto session = DaemonSession::open(d.address, kConnectMs, error, stop);
    if (reached != nullptr) {
        *reached = session != nullptr;
    }
    std::optional<std::string> version;
    if (session) {
        version = session->version(error, 5000, stop);
    }
    if (!version) {
        return nullptr;
    }
    d.version = *version;
    const std::atomic<bool> never{false};
    const std::atomic<bool>& halt = stop != nullptr ? *stop : never;
    struct Probe {
        std::string bytes;
        bool infected;
    };
    std::vector<Probe> probes;
    if (proof_ != Proof::None) {
        probes.push_back({randomBytes(4096), false});
    }
    if (proof_ == Proof::CleanAndSample) {
        probes.push_back({testSample(), true});
    }
    for (const auto& p : probes) {
        const int fd = fileOf(p.bytes);
        if (fd < 0) {
            error = std::string("no probe can be made (") + std::strerror(errno) + ")";
            return nullptr;
        }
        auto verdict = session->scan(fd, static_cast<off_t>(p.bytes.size()), halt,
                                     daemonDeadline(0, timeoutSeconds_), error);
        ::close(fd);
        using Kind = DaemonVerdict::Kind;
        if (!verdict) {
            return nullptr;
        }
        if (verdict->kind == Kind::Error || verdict->kind == Kind::TooLarge) {
            error = (p.infected ? "it cannot scan the anti-virus test file ("
                                : "it cannot scan a file of random bytes (") +
                    verdict->text + ")";
            return nullptr;
        }
        if (!p.infected && verdict->kind == Kind::Found) {
            error = "it calls random bytes infected (" + verdict->text + ")";
            return nullptr;
        }
        if (p.infected && verdict->kind != Kind::Found) {
            error = "it misses the anti-virus test file";
            return nullptr;
        }
    }
    return session;
}

std::optional<std::vector<std::string>> DaemonPool::start(const std::atomic<bool>* stop) {
    // Every daemon at once: one that cannot be reached, or hangs over its proof, holds the
    // start no longer than the slowest, whatever their number.
    std::vector<std::unique_ptr<DaemonSession>> sessions(daemons_.size());
    std::vector<std::string> errors(daemons_.size());
    std::vector<std::thread> meeting;
    {
        const SignalsBlocked blocked;  // the threads take none: Ctrl-C is the main thread's
        for (size_t i = 0; i < daemons_.size(); ++i) {
            meeting.emplace_back([&, i] { sessions[i] = meet(daemons_[i], stop, errors[i]); });
        }
    }
    for (auto& t : meeting) {
        t.join();
    }
    if (stop != nullptr && *stop) {
        return std::vector<std::string>{"Interrupted by Ctrl-Break before the scan began."};
    }
    std::vector<std::string> failures;
    bool any = false;
    for (size_t i = 0; i < daemons_.size(); ++i) {
        Daemon& d = daemons_[i];
        if (!sessions[i]) {
            d.failure = errors[i];
            failures.push_back("The clamd daemon " + d.address.label() +
                               " cannot be used: " + errors[i] + ".");
            continue;
        }
        d.idle.push_back(std::move(sessions[i]));
        d.open = 1;
        any = true;
    }
    if (any) {
        return std::nullopt;
    }
    return failures;
}

void DaemonPool::admitWhenReady(std::vector<DaemonAddress> later,
                                std::function<bool(const DaemonAddress&)> gone) {
    {
        std::lock_guard<std::mutex> lock(m_);
        later_ = std::move(later);
        gone_ = std::move(gone);
    }
    if (!later_.empty()) {
        const SignalsBlocked blocked;  // Ctrl-C is the main thread's
        watcher_ = std::thread([this] { watch(); });
    }
}

void DaemonPool::watch() {
    // Woken by a name made in the folder of a daemon's socket: each folder is watched for as long
    // as the pool waits for its daemons (a watch is costly to give up).
    KernelWait woken;
    std::vector<dos::host::Fd> folders;
    {
        std::lock_guard<std::mutex> lock(m_);
        for (const auto& a : later_) {
            if (!a.tcp) {
                const std::string folder = std::filesystem::path(a.path).parent_path().string();
                folders.emplace_back(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                woken.folder(folders.back().get());
            }
        }
    }
    while (!ending_) {
        std::vector<DaemonAddress> waiting;
        {
            std::lock_guard<std::mutex> lock(m_);
            waiting = later_;
        }
        if (waiting.empty()) {
            return;
        }
        for (const auto& a : waiting) {
            const auto drop = [&] {
                std::lock_guard<std::mutex> lock(m_);
                later_.erase(
                    std::find_if(later_.begin(), later_.end(),
                                 [&](const DaemonAddress& x) { return x.label() == a.label(); }));
                free_.notify_all();
            };
            if (gone_ && gone_(a)) {
                drop();  // it ended before it was ready
                continue;
            }
            struct stat st {};
            if (!a.tcp && ::stat(a.path.c_str(), &st) != 0) {
                continue;  // still loading: it has no socket yet
            }
            Daemon d;
            d.address = a;
            std::string error;
            bool reached = false;
            auto session = meet(d, &ending_, error, &reached);
            if (ending_) {
                return;
            }
            if (!reached) {
                continue;  // its socket is made but not yet listened on
            }
            if (session) {
                d.idle.push_back(std::move(session));
                d.open = 1;
            } else {
                d.failure = error;
                d.failedDuringScan = true;
            }
            {
                std::lock_guard<std::mutex> lock(m_);
                daemons_.push_back(std::move(d));
            }
            drop();
        }
        waitForChange(woken);
    }
}

void DaemonPool::waitForChange(KernelWait& woken) {
    // Only the daemons still waiting: one given up is not asked about again, as its caller may
    // be gone.
    std::vector<DaemonAddress> waiting;
    {
        std::lock_guard<std::mutex> lock(m_);
        waiting = later_;
    }
    if (waiting.empty()) {
        return;
    }
    // The stop flag, and a socket made but not yet listened on, are looked at each tick.
    const auto seen = [&] {
        size_t n = 0;
        struct stat st {};
        for (const auto& a : waiting) {
            n += !a.tcp && (::stat(a.path.c_str(), &st) == 0 || (gone_ && gone_(a)));
        }
        return n;
    };
    const size_t before = seen();
    woken.until([&] { return seen() != before; },
                WaitClock::now() + std::chrono::milliseconds(kJoinLookMs),
                [this] { return ending_.load(); });
}

unsigned DaemonPool::inUse() {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<unsigned>(std::count_if(daemons_.begin(), daemons_.end(),
                                               [](const Daemon& d) { return d.failure.empty(); }));
}

// The daemon the next file goes to: the file's own (`file`, its identity) while that one has a
// thread free (for a file of `size` from kWaitsForItsOwnDaemon on, room for one more), else the one
// with the fewest files in hand that has a session free or room for one; its idle session, if it
// has one, into `session`. Waits for one while all are busy (unless `wait` is false). Instead, what
// the file is told when no daemon is left or the scan was stopped, or nothing at all when it is not
// to wait.
std::variant<DaemonPool::Daemon*, std::optional<DaemonVerdict>> DaemonPool::choose(
    const std::atomic<bool>& stop, bool wait, const std::string& lastFailure, std::uint64_t file,
    off_t size, std::unique_ptr<DaemonSession>& session) {
    using Kind = DaemonVerdict::Kind;
    std::unique_lock<std::mutex> lock(m_);
    Daemon* chosen = nullptr;
    while (!stop) {
        bool anyAlive = !later_.empty();
        unsigned best = ~0u;
        for (auto& d : daemons_) {
            if (!d.failure.empty()) {
                continue;
            }
            anyAlive = true;
            const unsigned busy = d.open - static_cast<unsigned>(d.idle.size());
            if ((!d.idle.empty() || d.open < perDaemon_) && busy < best) {
                best = busy;
                chosen = &d;
            }
        }
        // Each daemon keeps a cache of the files it found clean: a file goes to the same daemon
        // scan after scan (its own by its identity), so a later scan of a tree finds it there,
        // unless that daemon has no thread free now; a large file also waits behind the files
        // its own has in hand.
        if (chosen != nullptr && !daemons_.empty()) {
            Daemon& own = daemons_[file % daemons_.size()];
            const unsigned busy = own.open - static_cast<unsigned>(own.idle.size());
            const bool large = size >= kWaitsForItsOwnDaemon;
            const unsigned room = large ? perDaemon_ + 1 : std::max(2u, perDaemon_) - 1;
            if (own.failure.empty() && busy < room &&
                (!own.idle.empty() || own.open < perDaemon_ + (large ? 1 : 0))) {
                chosen = &own;
            }
        }
        if (!anyAlive) {
            if (!wait) {
                return std::nullopt;
            }
            return DaemonVerdict{Kind::Error,
                                 "not scanned: no clamd daemon is left (" + lastFailure + ")"};
        }
        if (chosen != nullptr) {
            break;
        }
        if (!wait) {
            return std::nullopt;
        }
        free_.wait_for(lock, std::chrono::milliseconds(kSliceMs));
    }
    if (stop) {
        return DaemonVerdict{Kind::Error, "not scanned: the scan was stopped"};
    }
    if (!chosen->idle.empty()) {
        session = std::move(chosen->idle.back());
        chosen->idle.pop_back();
    } else {
        ++chosen->open;
    }
    return chosen;
}

// The file scanned by `chosen` on `session` (a fresh one when it has none). A session the daemon
// has closed as idle fails once; a fresh one tells whether the daemon itself is gone. The
// verdict, with the session given back; or nothing, and `error`.
std::optional<DaemonVerdict> DaemonPool::scanOn(Daemon& chosen,
                                                std::unique_ptr<DaemonSession> session, int fd,
                                                off_t size, const std::atomic<bool>& stop,
                                                std::string& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = !session;
        if (fresh) {
            session = DaemonSession::open(chosen.address, kConnectMs, error, &stop);
            if (!session) {
                return std::nullopt;
            }
        }
        auto verdict = session->scan(fd, size, stop, daemonDeadline(size, timeoutSeconds_), error);
        if (verdict) {
            std::lock_guard<std::mutex> lock(m_);
            ++chosen.files;
            if (verdict->kind == DaemonVerdict::Kind::Error || !chosen.failure.empty()) {
                --chosen.open;  // the daemon may have ended the session
            } else {
                chosen.idle.push_back(std::move(session));
            }
            free_.notify_all();
            return verdict;
        }
        session.reset();
        // Out of form, silent or too slow, a daemon is not tried again on a fresh session.
        if (stop || fresh || error != "the daemon closed the connection") {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A daemon that failed a file is left (unless the scan was stopped): its files go to the others.
void DaemonPool::leave(Daemon& chosen, const std::atomic<bool>& stop, const std::string& why,
                       std::string& lastFailure) {
    std::lock_guard<std::mutex> lock(m_);
    --chosen.open;
    if (!stop && chosen.failure.empty()) {
        chosen.failure = why;
        chosen.failedDuringScan = true;
        chosen.idle.clear();
        chosen.open = 0;
    }
    lastFailure = chosen.address.label() + ": " + why;
    free_.notify_all();
}

std::optional<DaemonVerdict> DaemonPool::scan(int fd, off_t size, const std::atomic<bool>& stop,
                                              bool wait) {
    std::string lastFailure;
    // The file's identity, mixed so that neighbouring inodes spread over the daemons.
    struct stat st {};
    std::uint64_t file = ::fstat(fd, &st) == 0
                             ? static_cast<std::uint64_t>(st.st_ino) * 0x9E3779B97F4A7C15ull ^
                                   static_cast<std::uint64_t>(st.st_dev)
                             : 0;
    file ^= file >> 29;
    while (true) {
        std::unique_ptr<DaemonSession> session;
        auto chosen = choose(stop, wait, lastFailure, file, size, session);
        if (auto* told = std::get_if<std::optional<DaemonVerdict>>(&chosen)) {
            return *told;
        }
        Daemon& d = *std::get<Daemon*>(chosen);
        std::string error;
        if (auto verdict = scanOn(d, std::move(session), fd, size, stop, error)) {
            return verdict;
        }
        leave(d, stop, error, lastFailure);
        if (stop) {
            return DaemonVerdict{DaemonVerdict::Kind::Error, "not scanned: the scan was stopped"};
        }
    }
}

}  // namespace scanpm
