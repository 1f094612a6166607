// A stand-in command interpreter for the tests of the command runner.
//
// The runner starts it as "pty_child /C <line>", and the first word of the line says what it
// does on its terminal, so a test can drive each kind of output and input the runner must handle:
//   print TEXT        TEXT, no line end          println TEXT   TEXT and a line end
//   color N TEXT      TEXT in SGR colour N       clear          erase the screen
//   goto R C TEXT     TEXT at row R, column C    lines N        N numbered lines
//   readkey           raw mode, "ready", then "got " and the bytes of one key in hex
//   sleep             "started", then 30 seconds (SIGINT ends it)
//   argv              "argc N", then each argument, bytes outside 32-126 as <hh>
//   env               TERM, COLUMNS and LINES as it sees them, and whether a terminal is its own
//   pause MS          MS milliseconds of silence, then "paused"
//   flood             lines without end, as fast as they go (SIGINT ends it)
//   linger TEXT       TEXT, no line end, then 200 ms before it ends
//   background FILE [group]
//                     "started", and a grandchild ignoring hang-ups (in a process group of its own
//                     with "group") that appends a line to FILE every 20 ms for 3 seconds; the
//                     child ends 50 ms later
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void out(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(1, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// Splits off the first word of `rest`.
std::string word(std::string_view& rest) {
    const size_t space = rest.find(' ');
    std::string first(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return first;
}

// One key: its first byte, and whatever else of its sequence follows close behind.
int readKey() {
    termios saved{};
    ::tcgetattr(0, &saved);
    termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(0, TCSANOW, &raw);
    out("ready");
    std::string key;
    char buffer[16];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    while (n > 0) {
        key.append(buffer, static_cast<size_t>(n));
        pollfd more{0, POLLIN, 0};
        if (::poll(&more, 1, 50) <= 0) {
            break;
        }
        n = ::read(0, buffer, sizeof buffer);
    }
    ::tcsetattr(0, TCSANOW, &saved);
    out("got " + hex(key));
    return 0;
}

const char* envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[1]) != "/C") {
        std::fprintf(stderr, "usage: pty_child /C line\n");
        return 2;
    }
    std::string_view rest(argv[2]);
    const std::string command = word(rest);
    if (command == "print") {
        out(rest);
    } else if (command == "println") {
        out(std::string(rest) + "\n");
    } else if (command == "color") {
        const std::string sgr = word(rest);
        out("\x1b[" + sgr + "m" + std::string(rest) + "\x1b[0m");
    } else if (command == "clear") {
        out("\x1b[2J");
    } else if (command == "goto") {
        const std::string row = word(rest);
        const std::string col = word(rest);
        out("\x1b[" + row + ";" + col + "H" + std::string(rest));
    } else if (command == "lines") {
        const int count = std::atoi(std::string(rest).c_str());
        for (int i = 1; i <= count; ++i) {
            out("line " + std::to_string(i) + "\n");
        }
    } else if (command == "readkey") {
        return readKey();
    } else if (command == "sleep") {
        out("started");
        ::sleep(30);
        out("slept");
    } else if (command == "argv") {
        out("argc " + std::to_string(argc) + "\n");
        for (int i = 0; i < argc; ++i) {
            std::string shown;
            for (unsigned char b : std::string_view(argv[i])) {
                shown +=
                    b >= 32 && b < 127
                        ? std::string(1, static_cast<char>(b))
                        : "<" + hex(std::string_view(reinterpret_cast<const char*>(&b), 1)) + ">";
            }
            out(shown + "\n");
        }
    } else if (command == "linger") {
        out(std::string(rest));
        timespec t{0, 200000000L};
        ::nanosleep(&t, nullptr);
    } else if (command == "flood") {
        const std::string lines(4000, 'y');
        for (;;) {
            out(lines + "\n");
        }
    } else if (command == "pause") {
        const long ms = std::atol(std::string(rest).c_str());
        timespec t{ms / 1000, (ms % 1000) * 1000000L};
        ::nanosleep(&t, nullptr);
        out("paused");
    } else if (command == "background") {
        const std::string file = word(rest);
        const bool ownGroup = rest == "group";
        // The grandchild writes its process id, then a line every 20 ms for three seconds; the
        // command says "started" once the first line is in the file.
        int wrote[2];
        if (::pipe(wrote) != 0) {
            return 1;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            // As a program started in the background with its hang-ups ignored.
            ::signal(SIGHUP, SIG_IGN);
            if (ownGroup) {
                ::setpgid(0, 0);
            }
            ::close(wrote[0]);
            const std::string first = std::to_string(::getpid()) + "\n";
            for (int i = 0; i < 150; ++i) {
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                if (fd >= 0) {
                    const std::string line = i == 0 ? first : "x\n";
                    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
                    ::close(fd);
                }
                if (i == 0) {
                    ::close(wrote[1]);
                }
                timespec t{0, 20000000L};
                ::nanosleep(&t, nullptr);
            }
            ::_exit(0);
        }
        if (ownGroup) {
            ::setpgid(pid, pid);
        }
        ::close(wrote[1]);
        char c;
        [[maybe_unused]] const ssize_t n = ::read(wrote[0], &c, 1);  // 0 once the line is there
        ::close(wrote[0]);
        out("started");
    } else if (command == "env") {
        out(std::string("TERM=") + envOr("TERM", "-") + "\n");
        out(std::string("COLUMNS=") + envOr("COLUMNS", "-") + "\n");
        out(std::string("LINES=") + envOr("LINES", "-") + "\n");
        // Session leader with the terminal as its controlling one, in the foreground.
        const bool own = ::getsid(0) == ::getpid() && ::tcgetpgrp(0) == ::getpgrp();
        out(std::string("session ") + (own ? "own" : "shared") + "\n");
    } else {
        out("unknown " + command);
        return 1;
    }
    return 0;
}
