// A small stand-in for a clamd daemon, for the tests of SCANPM on daemons: it speaks the daemon's
// protocol (PING, VERSION, IDSESSION, INSTREAM over TCP or a local socket, FILDES on a local
// socket, END) on loopback or a private socket, and judges a file as a daemon with one signature
// would: infected when it holds the anti-virus test file. Its `Mode` makes it misbehave the ways
// a broken, misconfigured or hostile daemon does, so each can be met in a test in a fraction of a
// second.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/scanpm/samples.h"

namespace scanpmtest {

class FakeDaemon {
  public:
    enum class Mode {
        Honest,             // OK, or FOUND for the test file
        SlowHonest,         // the same, each answer 20 ms late (a daemon busy with others)
        FoundEverything,    // FOUND for every file
        MissesSample,       // OK for every file
        HangsAfterProbes,   // honest for the first two files, then silent on scans (PING answered)
        MuteAfterProbes,    // honest for the first two files, then silent on everything
        HangsAlways,        // never answers a scan
        AnswerAfterProbes,  // honest for the first two files, then `answer` for every scan
        FloodAfterProbes,   // honest for the first two files, then endless bytes without a NUL
    };

    // On loopback TCP, or on the local socket `socketPath` when given.
    explicit FakeDaemon(Mode mode, std::string answer = "",
                        const std::filesystem::path& socketPath = {})
        : mode_(mode), answer_(std::move(answer)), path_(socketPath) {
        if (path_.empty()) {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        } else {
            listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            path_.string().copy(a.sun_path, sizeof a.sun_path - 1);
            ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        ::listen(listener_, 64);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDaemon() {
        done_ = true;
        thread_.join();
        ::close(listener_);
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    std::string label() const {
        return path_.empty() ? "127.0.0.1:" + std::to_string(port_) : path_.string();
    }
    std::string engine() const { return (path_.empty() ? "tcp:" : "clamd:") + label(); }
    // The files it was handed, the probes included.
    unsigned scans() const { return scans_; }
    // While held, a file handed to it is not answered (nor anything after it).
    void hold(bool on) { held_ = on; }

  private:
    struct Client {
        std::string in;
        std::vector<int> fds;  // descriptors passed and not yet taken
        bool session = false;
        unsigned long id = 0;
        bool streaming = false;   // inside an INSTREAM request
        bool awaitingFd = false;  // after FILDES: the byte that carries the descriptor
        unsigned long fdId = 0;
        unsigned long streamId = 0;
        std::string file;  // the stream's bytes so far
    };

    bool honestFor(unsigned scan) const {
        switch (mode_) {
            case Mode::Honest:
            case Mode::SlowHonest:
                return true;
            case Mode::HangsAfterProbes:
            case Mode::MuteAfterProbes:
            case Mode::AnswerAfterProbes:
            case Mode::FloodAfterProbes:
                return scan <= 2;
            default:
                return false;
        }
    }
    bool mute() const { return mode_ == Mode::MuteAfterProbes && scans_ > 2; }

    static void say(int fd, const Client& c, unsigned long id, const std::string& what) {
        const std::string line = (c.session ? std::to_string(id) + ": " : "") + what;
        ::send(fd, line.c_str(), line.size() + 1, MSG_NOSIGNAL);
    }

    // Answers (or not) for the file `bytes`.
    void judge(int fd, const Client& c, unsigned long id, const std::string& name,
               const std::string& bytes) {
        const unsigned scan = ++scans_;
        while (held_ && !done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (honestFor(scan)) {
            if (mode_ == Mode::SlowHonest) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            say(fd, c, id,
                name + (bytes.find(kEicar) != std::string::npos ? "Eicar-Test-Signature FOUND"
                                                                : "OK"));
            return;
        }
        switch (mode_) {
            case Mode::FoundEverything:
                say(fd, c, id, name + "Eicar-Test-Signature FOUND");
                return;
            case Mode::MissesSample:
                say(fd, c, id, name + "OK");
                return;
            case Mode::AnswerAfterProbes:
                ::send(fd, answer_.c_str(), answer_.size() + 1, MSG_NOSIGNAL);
                return;
            case Mode::FloodAfterProbes: {
                const std::string flood(1 << 16, 'A');
                ::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                return;
            }
            default:
                return;  // silent
        }
    }

    // Handles what has arrived; false when the connection is to be closed.
    bool handle(int fd, Client& c) {
        while (true) {
            if (c.awaitingFd) {
                if (c.in.empty() || c.fds.empty()) {
                    return true;
                }
                c.in.erase(0, 1);
                c.awaitingFd = false;
                const int file = c.fds.front();
                c.fds.erase(c.fds.begin());
                std::string bytes;
                char buf[4096];
                ssize_t n;
                off_t at = 0;
                while ((n = ::pread(file, buf, sizeof buf, at)) > 0) {
                    bytes.append(buf, static_cast<size_t>(n));
                    at += n;
                }
                ::close(file);
                judge(fd, c, c.fdId, "fd[" + std::to_string(file) + "]: ", bytes);
                continue;
            }
            if (c.streaming) {
                if (c.in.size() < 4) {
                    return true;
                }
                uint32_t len = 0;
                std::memcpy(&len, c.in.data(), 4);
                len = ntohl(len);
                if (len == 0) {
                    c.in.erase(0, 4);
                    c.streaming = false;
                    judge(fd, c, c.streamId, "stream: ", c.file);
                    c.file.clear();
                    continue;
                }
                if (c.in.size() < 4 + static_cast<size_t>(len)) {
                    return true;
                }
                c.file.append(c.in, 4, len);
                c.in.erase(0, 4 + static_cast<size_t>(len));
                continue;
            }
            const size_t end = c.in.find('\0');
            if (end == std::string::npos) {
                return true;
            }
            const std::string command = c.in.substr(0, end);
            c.in.erase(0, end + 1);
            const unsigned long id = c.session ? ++c.id : 0;
            if (mute()) {
                continue;
            }
            if (command == "zIDSESSION") {
                c.session = true;
                c.id = 0;
            } else if (command == "zEND") {
                return false;
            } else if (command == "zPING") {
                say(fd, c, id, "PONG");
            } else if (command == "zVERSION") {
                say(fd, c, id, "ClamAV 9.9.9/1/Thu Jan  1 00:00:00 2026");
            } else if (command == "zINSTREAM") {
                c.streaming = true;
                c.streamId = id;
            } else if (command == "zFILDES") {
                c.awaitingFd = true;
                c.fdId = id;
            } else {
                say(fd, c, id, "UNKNOWN COMMAND");
            }
        }
    }

    void serve() {
        std::map<int, Client> clients;
        while (!done_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const auto& [fd, c] : clients) {
                fds.push_back({fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) {
                continue;
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const int fd = fds[i].fd;
                Client& c = clients[fd];
                char buf[1 << 16];
                iovec iov{buf, sizeof buf};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
                msghdr msg{};
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
                for (cmsghdr* h = CMSG_FIRSTHDR(&msg); n > 0 && h != nullptr;
                     h = CMSG_NXTHDR(&msg, h)) {
                    if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
                        const size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                        for (size_t k = 0; k < count; ++k) {
                            int passed = -1;
                            std::memcpy(&passed, CMSG_DATA(h) + k * sizeof(int), sizeof passed);
                            c.fds.push_back(passed);
                        }
                    }
                }
                if (n > 0) {
                    c.in.append(buf, static_cast<size_t>(n));
                }
                if (n <= 0 || !handle(fd, c)) {
                    for (int passed : c.fds) {
                        ::close(passed);
                    }
                    ::close(fd);
                    clients.erase(fd);
                }
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (s >= 0) {
                    clients[s];
                }
            }
        }
        for (auto& [fd, c] : clients) {
            for (int passed : c.fds) {
                ::close(passed);
            }
            ::close(fd);
        }
    }

    const Mode mode_;
    const std::string answer_;
    const std::filesystem::path path_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<unsigned> scans_{0};
    std::atomic<bool> held_{false};
    std::thread thread_;
};

}  // namespace scanpmtest
