// The command interpreter run in a pseudo-terminal, its output shown on the DOS screen.
//
// On DOS a command simply writes to the screen the program stands on. Here the interpreter is a
// Linux process, so it gets a pseudo-terminal of its own: it is the session leader there, Ctrl-C
// typed on the pty reaches its process group as SIGINT, and the program itself - never part of
// that group - is not interrupted. What the child writes is interpreted by VtermBridge into the
// screen model and shown as it arrives; the keys typed meanwhile are passed on as a terminal
// would send them.
#include "platform/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/names.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "host/proc_stat.h"
#include "host/spawn.h"
#include "platform/vterm_bridge.h"

extern char** environ;

namespace zentis {

namespace {

using dos::host::Fd;

// Read by the program's signal handlers, hence a plain sig_atomic_t.
volatile std::sig_atomic_t g_childGroup = 0;

// How long output still arriving after the child has ended is waited for: a background
// grandchild may keep the terminal open and must not hold the program.
constexpr auto kDrainLimit = std::chrono::milliseconds(200);
constexpr int kDrainPollMs = 20;

// Ends every process left in the interpreter's session: its process group and any group a
// program of it made within the session. Called while the interpreter is unreaped (or still
// running), so its process id cannot have been reused.
void endSession(pid_t leader) {
    ::kill(-leader, SIGKILL);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == leader) {
            continue;
        }
        const auto st = dos::host::procStat(pid);
        if (st && st->session == leader) {
            ::kill(pid, SIGKILL);
        }
    }
}

// The started interpreter. However the wait ends - the interpreter's end, a failing wait, an
// exception - what is left of its session is ended and the interpreter reaped, so nothing the
// command started outlives it and no zombie stays behind.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) { g_childGroup = pid; }
    ~Child() { finish(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the interpreter has ended; it is left unreaped, holding its process id.
    bool ended() {
        if (ended_) {
            return true;
        }
        siginfo_t info{};
        int r;
        do {
            info.si_pid = 0;
            r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (r < 0 && errno == EINTR);
        ended_ = r < 0 || info.si_pid == pid_;
        return ended_;
    }
    // Ends the rest of the session (the interpreter too, if it still runs) and reaps it.
    void finish() {
        if (reaped_) {
            return;
        }
        endSession(pid_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        g_childGroup = 0;
    }

  private:
    pid_t pid_;
    bool ended_ = false;
    bool reaped_ = false;
};

// A freshly set-up terminal line: cooked input with echo, Ctrl-C as SIGINT, output newlines as
// CR LF. Ctrl-Z suspends nothing: it is the DOS end-of-file key, and a stopped child would hang
// the program.
termios saneTermios() {
    termios t{};
    t.c_iflag = BRKINT | ICRNL | IXON | IMAXBEL | IUTF8;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD;
    t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = 0x1c;
    t.c_cc[VERASE] = 0x7f;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VEOF] = 0x04;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VREPRINT] = 0x12;
    t.c_cc[VWERASE] = 0x17;
    t.c_cc[VLNEXT] = 0x16;
    t.c_cc[VDISCARD] = 0x0f;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B38400);
    ::cfsetospeed(&t, B38400);
    return t;
}

// Writes to the non-blocking master; what the child's full input queue cannot take is dropped,
// as a full DOS keyboard buffer drops keys.
void writeToChild(int master, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// The environment of the interpreter: ours, with the terminal type it is given and without a
// size that could disagree with 80 x 25.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("TERM=") || entry.starts_with("COLUMNS=") ||
            entry.starts_with("LINES=")) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.emplace_back("TERM=ansi");
    return env;
}

// The system call itself: the C library's wrapper is not declared for C++ everywhere.
int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void setFlags(int fd, int fdFlags, int statusFlags) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | fdFlags);
    if (statusFlags != 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | statusFlags);
    }
}

// Reads what the master holds, a bounded amount at a time, and feeds it on: a child that prints
// faster than the screen follows must not keep the keys (Ctrl-C above all) from reaching it. False
// once the terminal is closed on the child's side (all output read).
bool readOutput(int master, VtermBridge& bridge) {
    char buffer[4096];
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            bridge.feed(std::string_view(buffer, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

// Starts "path /C line" in a new pseudo-terminal of 80 x 25 and hands back its master side and
// the started interpreter; false when there is no terminal, no process or no program to run.
bool spawnInterpreter(const std::string& path, const CommandLine& line, Fd& master,
                      std::optional<Child>& child) {
    std::vector<std::string> args = {std::filesystem::path(path).filename().string(), "/C",
                                     line.encoded()};
    if (args[0].empty()) {
        args[0] = "COMMAND";
    }
    int masterFd = -1;
    int slaveFd = -1;
    termios mode = saneTermios();
    winsize size{static_cast<unsigned short>(kRows), static_cast<unsigned short>(kCols), 0, 0};
    if (::openpty(&masterFd, &slaveFd, nullptr, &mode, &size) != 0) {
        return false;
    }
    master.reset(masterFd);
    Fd slave(slaveFd);
    setFlags(master.get(), FD_CLOEXEC, O_NONBLOCK);
    setFlags(slave.get(), FD_CLOEXEC, 0);

    // The interpreter leads a session of its own on the terminal, every signal at its default
    // and nothing of the program's but the terminal open.
    dos::host::Program program;
    program.path = path;
    program.args = std::move(args);
    program.env = childEnvironment();
    program.terminal = slave.get();
    program.allSignalsDefault = true;
    program.closeOthers = true;
    const auto pid = dos::host::start(program);
    if (!pid) {
        return false;
    }
    child.emplace(*pid);
    return true;
}

// While the interpreter runs: its output onto the screen as it comes, the keys typed meanwhile to
// it, the screen shown again when the terminal asks. Returns whether the master is still open
// (output may still be coming).
bool pumpOutput(Console& console, Child& child, int master, VtermBridge& bridge, bool& stopped) {
    Backend& backend = console.backend();
    int inputFd = backend.inputFd();
    int redrawFd = backend.redrawFd();
    // Becomes readable when the child ends; without it the loop looks every few milliseconds.
    Fd exitFd(pidfdOpen(child.pid()));
    const int pollTimeout = exitFd.get() >= 0 ? -1 : kDrainPollMs;
    // Every key the keyboard holds, including those curses has already read ahead, goes on.
    const auto passKeys = [&] {
        for (Key key = backend.readKey(0); !key.empty(); key = backend.readKey(0)) {
            stopped = stopped || key == "\x03";
            bridge.sendKey(key);
        }
    };
    if (inputFd >= 0) {
        passKeys();
    }

    bool masterOpen = true;
    while (!child.ended()) {
        pollfd fds[4];
        nfds_t count = 0;
        const auto watch = [&](int fd) {
            if (fd < 0) {
                return -1;
            }
            fds[count] = {fd, POLLIN, 0};
            return static_cast<int>(count++);
        };
        const int masterSlot = watch(masterOpen ? master : -1);
        const int inputSlot = watch(inputFd);
        const int redrawSlot = watch(redrawFd);
        watch(exitFd.get());
        const int ready = ::poll(fds, count, pollTimeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            // The wait cannot go on: the command is ended rather than waited for blindly.
            break;
        }
        const auto revents = [&](int slot) { return slot >= 0 ? fds[slot].revents : 0; };
        if (revents(masterSlot) != 0) {
            masterOpen = readOutput(master, bridge);
            console.present();
        }
        if ((revents(inputSlot) & POLLIN) != 0) {
            passKeys();
        } else if (revents(inputSlot) != 0) {
            inputFd = -1;  // the keyboard is gone; it is not watched any more
        }
        if ((revents(redrawSlot) & POLLIN) != 0) {
            console.present();
        } else if (revents(redrawSlot) != 0) {
            redrawFd = -1;
        }
    }
    return masterOpen;
}

// After the interpreter has ended: what it wrote last, read for a short while at most, since a
// background grandchild may keep the terminal open.
void drainOutput(int master, VtermBridge& bridge, bool masterOpen) {
    const auto drainEnd = std::chrono::steady_clock::now() + kDrainLimit;
    while (masterOpen && std::chrono::steady_clock::now() < drainEnd) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, kDrainPollMs) == 0) {
            break;
        }
        masterOpen = readOutput(master, bridge);
    }
}

}  // namespace

PtyCommands::PtyCommands(Console& console) : console_(console) {}

std::string commandInterpreterPath() {
    const char* comspec = std::getenv("COMSPEC");
    const std::string name = comspec != nullptr && *comspec != '\0' ? comspec : "COMMAND.COM";
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const auto found = dos::findExisting(name);
    if (!found) {
        return {};
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*found, ec);
    return ec ? found->string() : absolute.string();
}

int runningChildGroup() {
    return g_childGroup;
}

void PtyCommands::runCommand(const CommandLine& line) {
    // What the screen drew before the command stands while it runs, even if it prints nothing.
    console_.present();
    stopped_ = false;
    const std::string path = commandInterpreterPath();
    Fd master;
    std::optional<Child> child;
    if (path.empty() || !spawnInterpreter(path, line, master, child)) {
        console_.printLine(dos::host::kBadCommand);
        return;
    }
    VtermBridge bridge(
        console_.screen(), [this] { console_.bell(); },
        [&master](std::string_view reply) { writeToChild(master.get(), reply); });
    const bool masterOpen = pumpOutput(console_, *child, master.get(), bridge, stopped_);
    // Whatever the command left running in the background ends with it.
    child->finish();
    drainOutput(master.get(), bridge, masterOpen);
    console_.present();
}

}  // namespace zentis
