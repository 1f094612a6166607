// Scanning on clamd daemons (see daemon.h).
#include "tools/scanpm/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace scanpm {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the stop flag.
constexpr int kSliceMs = 20;
// The most one answer may hold: longer is no clamd answer.
constexpr size_t kAnswerMax = 4096;
constexpr size_t kChunk = 256 << 10;
constexpr int kConnectMs = 3000;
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
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (stop != nullptr && stop->load()) {
            return 0;
        }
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
    return s;
}

// An answer cut to a line fit to show.
std::string shown(std::string_view answer) {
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
    static constexpr char kPing[] = "zPING";
    std::string in;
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
    return stop.load() || (pong && in.compare(0, 5, std::string("PONG\0", 5)) == 0);
}

}  // namespace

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

std::unique_ptr<DaemonSession> DaemonSession::open(const DaemonAddress& a, int timeoutMs,
                                                   std::string& error) {
    const int s = connectTo(a, timeoutMs, error);
    if (s < 0) {
        return nullptr;
    }
    std::unique_ptr<DaemonSession> session(new DaemonSession(s, a));
    static constexpr char kStart[] = "zIDSESSION";
    if (!session->sendAll(kStart, sizeof kStart, nullptr)) {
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

bool DaemonSession::sendAll(const void* data, size_t size, const std::atomic<bool>* stop) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(sock_, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(sock_, POLLOUT, stop, 30000) != 1) {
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

bool DaemonSession::sendDescriptor(int fd) {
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
            waitFor(sock_, POLLOUT, nullptr, 30000) == 1) {
            continue;
        }
        return false;
    }
}

std::optional<std::string> DaemonSession::readAnswer(const std::atomic<bool>* stop, int timeoutMs,
                                                     bool* timedOut) {
    while (true) {
        const size_t end = pending_.find('\0');
        if (end != std::string::npos) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return answer;
        }
        if (pending_.size() > kAnswerMax) {
            endless_ = true;
            return std::nullopt;
        }
        const int ready = waitFor(sock_, POLLIN, stop, timeoutMs);
        if (ready != 1) {
            if (timedOut != nullptr) {
                *timedOut = ready == 0 && (stop == nullptr || !stop->load());
            }
            return std::nullopt;
        }
        char buf[1024];
        const ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::optional<std::string> DaemonSession::version(std::string& error, int timeoutMs) {
    const unsigned long id = next_++;
    static constexpr char kVersion[] = "zVERSION";
    if (!sendAll(kVersion, sizeof kVersion, nullptr)) {
        error = "the connection was closed";
        return std::nullopt;
    }
    const auto answer = readAnswer(nullptr, timeoutMs);
    if (!answer) {
        error = endless_ ? "an answer to VERSION of more than " + std::to_string(kAnswerMax) +
                               " bytes with no end, which is not clamd's"
                         : "no answer to VERSION";
        return std::nullopt;
    }
    auto v = parseVersionReply(*answer, id);
    if (!v) {
        error = "an answer that is not clamd's: \"" + shown(*answer) + "\"";
    }
    return v;
}

std::optional<DaemonVerdict> DaemonSession::scan(int fd, off_t size, const std::atomic<bool>& stop,
                                                 std::string& error) {
    const unsigned long id = next_++;
    bool sent = true;
    if (!tcp_) {
        static constexpr char kFildes[] = "zFILDES";
        sent = sendAll(kFildes, sizeof kFildes, &stop) && sendDescriptor(fd);
    } else {
        static constexpr char kStream[] = "zINSTREAM";
        sent = sendAll(kStream, sizeof kStream, &stop);
        std::vector<char> buf(kChunk + 4);
        off_t at = 0;
        while (sent && at < size && !stop) {
            const ssize_t n = ::pread(fd, buf.data() + 4, kChunk, at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                // The file cannot be read: the stream is ended short and the answer dropped.
                error = std::string("cannot be read (") + std::strerror(errno) + ")";
                return DaemonVerdict{DaemonVerdict::Kind::Error, error};
            }
            if (n == 0) {
                break;
            }
            const uint32_t len = htonl(static_cast<uint32_t>(n));
            std::memcpy(buf.data(), &len, 4);
            sent = sendAll(buf.data(), static_cast<size_t>(n) + 4, &stop);
            at += n;
        }
        const uint32_t zero = 0;
        sent = sent && sendAll(&zero, 4, &stop);
        // A daemon that refuses the stream as too long says so and closes: read what it said.
    }
    if (stop) {
        error = "stopped";
        return std::nullopt;
    }
    std::optional<std::string> answer;
    bool timedOut = false;
    if (!sent) {
        answer = readAnswer(&stop, 1000);
    } else {
        while (!(answer = readAnswer(&stop, kProbeAfterMs, &timedOut)) && timedOut) {
            if (!answersPing(address_, kProbeAnswerMs, stop)) {
                error = "no answer, and none to PING within " +
                        std::to_string(kProbeAnswerMs / 1000) + " s";
                return std::nullopt;
            }
        }
    }
    if (!answer) {
        error = stop       ? "stopped"
                : endless_ ? "an answer of more than " + std::to_string(kAnswerMax) +
                                 " bytes with no end, which is not clamd's"
                           : "the daemon closed the connection";
        return std::nullopt;
    }
    auto verdict = parseScanReply(*answer, id);
    if (!verdict) {
        error = "an answer that is not clamd's: \"" + shown(*answer) + "\"";
    }
    return verdict;
}

DaemonPool::DaemonPool(std::vector<DaemonAddress> daemons, unsigned perDaemon)
    : perDaemon_(std::max(1u, perDaemon)) {
    for (auto& a : daemons) {
        Daemon d;
        d.address = std::move(a);
        daemons_.push_back(std::move(d));
    }
}

std::optional<std::vector<std::string>> DaemonPool::start() {
    std::vector<std::string> failures;
    bool any = false;
    for (auto& d : daemons_) {
        std::string error;
        auto session = DaemonSession::open(d.address, kConnectMs, error);
        std::optional<std::string> version;
        if (session) {
            version = session->version(error);
        }
        if (!version) {
            d.failure = error;
            failures.push_back("The clamd daemon " + d.address.label() +
                               " cannot be used: " + error + ".");
            continue;
        }
        d.version = *version;
        d.idle.push_back(std::move(session));
        d.open = 1;
        any = true;
    }
    if (any) {
        return std::nullopt;
    }
    return failures;
}

DaemonVerdict DaemonPool::scan(int fd, off_t size, const std::atomic<bool>& stop) {
    using Kind = DaemonVerdict::Kind;
    std::string lastFailure;
    while (true) {
        Daemon* chosen = nullptr;
        std::unique_ptr<DaemonSession> session;
        {
            std::unique_lock<std::mutex> lock(m_);
            while (!stop) {
                bool anyAlive = false;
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
                if (!anyAlive) {
                    return {Kind::Error,
                            "not scanned: no clamd daemon is left (" + lastFailure + ")"};
                }
                if (chosen != nullptr) {
                    break;
                }
                free_.wait_for(lock, std::chrono::milliseconds(kSliceMs));
            }
            if (stop) {
                return {Kind::Error, "not scanned: the scan was stopped"};
            }
            if (!chosen->idle.empty()) {
                session = std::move(chosen->idle.back());
                chosen->idle.pop_back();
            } else {
                ++chosen->open;
            }
        }
        const auto fail = [&](const std::string& why) {
            std::lock_guard<std::mutex> lock(m_);
            --chosen->open;
            if (!stop && chosen->failure.empty()) {
                chosen->failure = why;
                chosen->failedDuringScan = true;
                chosen->idle.clear();
                chosen->open = 0;
            }
            lastFailure = chosen->address.label() + ": " + why;
            free_.notify_all();
        };
        std::string error;
        // A session the daemon has closed as idle fails once; a fresh one tells whether the
        // daemon itself is gone.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool fresh = !session;
            if (fresh) {
                session = DaemonSession::open(chosen->address, kConnectMs, error);
                if (!session) {
                    break;
                }
            }
            auto verdict = session->scan(fd, size, stop, error);
            if (verdict) {
                std::lock_guard<std::mutex> lock(m_);
                ++chosen->files;
                if (verdict->kind == Kind::Error || !chosen->failure.empty()) {
                    --chosen->open;  // the daemon may have ended the session
                } else {
                    chosen->idle.push_back(std::move(session));
                }
                free_.notify_all();
                return *verdict;
            }
            session.reset();
            // Out of form or silent, a daemon is not tried again on a fresh session.
            if (stop || fresh || error.rfind("an answer", 0) == 0 ||
                error.rfind("no answer", 0) == 0) {
                break;
            }
        }
        fail(error);
        if (stop) {
            return {Kind::Error, "not scanned: the scan was stopped"};
        }
    }
}

}  // namespace scanpm
