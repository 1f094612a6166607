// An FTP server of the tests' own on loopback, in a thread, that misbehaves on purpose: it says
// hello and then nothing, refuses every login, opens a listing and sends nothing, breaks off in
// the middle of a file, or hands a file out a byte at a time. It speaks just enough FTP for wget
// (USER, PASS, SYST, PWD, TYPE, CWD, SIZE, PASV, EPSV, LIST, RETR) and counts the connections it
// took, so a test can tell how many times the fetcher tried.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace wgettest {

class HostileFtp {
  public:
    enum class Mode {
        Serve,               // hands the file out whole
        StallAfterGreeting,  // the greeting, then silence
        RefuseLogin,         // 530 for every password
        StallOnList,         // a listing's data connection that never carries a byte
        DropMidTransfer,     // half the file, then both connections closed without a word
        Trickle,             // a byte of the file every 100 ms
    };

    HostileFtp(Mode mode, std::string file) : mode_(mode), file_(std::move(file)) {
        listen_ = listenOn(0);
        int fds[2];
        if (::pipe(fds) == 0) {
            stopRead_ = fds[0];
            stopWrite_ = fds[1];
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileFtp() {
        if (::write(stopWrite_, "x", 1) < 0) {
        }
        thread_.join();
        for (int fd : {listen_, stopRead_, stopWrite_}) {
            ::close(fd);
        }
    }
    HostileFtp(const HostileFtp&) = delete;
    HostileFtp& operator=(const HostileFtp&) = delete;

    std::string url(const std::string& path) const {
        return "ftp://127.0.0.1:" + std::to_string(portOf(listen_)) + path;
    }
    int connections() const { return connections_; }

  private:
    static int listenOn(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<uint16_t>(port));
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(fd, 8);
        return fd;
    }
    static int portOf(int fd) {
        sockaddr_in at{};
        socklen_t size = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        return ntohs(at.sin_port);
    }
    // Waits for `fd` to be readable; false when the server is to stop.
    bool wait(int fd, int ms = -1) const {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        return ::poll(p, 2, ms) > 0 && (p[1].revents & POLLIN) == 0 && (p[0].revents != 0);
    }
    bool stopping() const {
        pollfd p{stopRead_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    static bool send(int fd, const std::string& s) {
        return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // One command line from the client; empty when it went away or the server stops.
    std::string command(int fd) const {
        std::string line;
        char c;
        while (wait(fd) && ::recv(fd, &c, 1, 0) == 1) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line.empty() ? " " : line;
            }
            line += c;
        }
        return {};
    }
    int acceptData(int& data) const {
        if (data < 0 || !wait(data, 5000)) {
            return -1;
        }
        const int conn = ::accept4(data, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(data);
        data = -1;
        return conn;
    }

    void serve() {
        while (wait(listen_)) {
            const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                continue;
            }
            ++connections_;
            talk(conn);
            ::close(conn);
        }
    }

    void talk(int conn) {
        send(conn, "220 hostile server ready\r\n");
        if (mode_ == Mode::StallAfterGreeting) {
            while (wait(conn) && !command(conn).empty()) {
            }
            return;
        }
        int data = -1;
        for (std::string line; !(line = command(conn)).empty();) {
            const std::string verb = line.substr(0, line.find(' '));
            if (verb == "USER") {
                send(conn, "331 Password please\r\n");
            } else if (verb == "PASS") {
                send(conn,
                     mode_ == Mode::RefuseLogin ? "530 Login incorrect.\r\n" : "230 Logged in\r\n");
            } else if (verb == "SYST") {
                send(conn, "215 UNIX Type: L8\r\n");
            } else if (verb == "PWD") {
                send(conn, "257 \"/\"\r\n");
            } else if (verb == "TYPE" || verb == "CWD") {
                send(conn, "200 OK\r\n");
            } else if (verb == "SIZE") {
                send(conn, "213 " + std::to_string(file_.size()) + "\r\n");
            } else if (verb == "PASV" || verb == "EPSV") {
                data = listenOn(0);
                const int port = portOf(data);
                send(conn, verb == "EPSV" ? "229 Entering Extended Passive Mode (|||" +
                                                std::to_string(port) + "|)\r\n"
                                          : "227 Entering Passive Mode (127,0,0,1," +
                                                std::to_string(port / 256) + "," +
                                                std::to_string(port % 256) + ")\r\n");
            } else if (verb == "LIST" || verb == "RETR") {
                send(conn, "150 Here it comes\r\n");
                const int out = acceptData(data);
                if (out < 0) {
                    return;
                }
                const bool list = verb == "LIST";
                const std::string bytes = list ? "-rw-r--r-- 1 ftp ftp " +
                                                     std::to_string(file_.size()) +
                                                     " Jan 01 2024 dat-4711.zip\r\n"
                                               : file_;
                if (list && mode_ == Mode::StallOnList) {
                    while (wait(out) && !stopping()) {
                        char c;
                        if (::recv(out, &c, 1, 0) <= 0) {
                            break;
                        }
                    }
                    ::close(out);
                    return;
                }
                if (!list && mode_ == Mode::DropMidTransfer) {
                    send(out, bytes.substr(0, bytes.size() / 2));
                    ::close(out);
                    return;
                }
                if (!list && mode_ == Mode::Trickle) {
                    // Between two bytes: the server's stop, or the client going away (its end of
                    // the data connection reads as closed), ends the trickle at once.
                    for (size_t i = 0; i < bytes.size(); ++i) {
                        if (!send(out, bytes.substr(i, 1))) {
                            break;
                        }
                        pollfd ends[] = {{stopRead_, POLLIN, 0}, {out, POLLIN, 0}};
                        if (::poll(ends, 2, kTrickleMs) != 0) {
                            break;
                        }
                    }
                } else {
                    send(out, bytes);
                }
                ::close(out);
                send(conn, "226 Done\r\n");
            } else if (verb == "QUIT") {
                send(conn, "221 Bye\r\n");
                return;
            } else {
                send(conn, "502 Not here\r\n");
            }
        }
        if (data >= 0) {
            ::close(data);
        }
    }

    static constexpr int kTrickleMs = 100;  // between two bytes of a trickle
    Mode mode_;
    std::string file_;
    int listen_ = -1, stopRead_ = -1, stopWrite_ = -1;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace wgettest
