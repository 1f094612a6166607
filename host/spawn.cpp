// Starting a program (see spawn.h).
#include "host/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "host/fd.h"
#include "host/program_image.h"

extern char** environ;

namespace dos::host {

namespace {

// The attributes and file actions of one start, released however the start ends.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attr() { return &attr_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// What both ways of starting share, made before either starts anything: the arguments and
// environment, the handles passed on (copied above every number they go to, so none is
// overwritten before it is moved and each arrives without its close-on-exec flag), and the
// program's file.
struct Prepared {
    std::vector<char*> argv;
    std::vector<char*> envp;
    char** env = environ;
    std::vector<Fd> moved;
    int above = 3;  // the first number above every handle passed on
    std::string terminal;
    // A held program is started through its handle's name in /proc, copied above every number
    // handed on. The kernel opens it before it closes the copy at the exec; a script's
    // interpreter opens that name only afterwards, so for a script the copy stays open. A file
    // without its execute bit runs from a sealed copy in memory: its own mode never changes.
    std::string path;
    Fd exe;
    bool script = false;
};

std::optional<Errno> prepare(const Program& p, Prepared& out) {
    for (const auto& a : p.args) {
        out.argv.push_back(const_cast<char*>(a.c_str()));
    }
    out.argv.push_back(nullptr);
    if (p.env) {
        for (const auto& e : *p.env) {
            out.envp.push_back(const_cast<char*>(e.c_str()));
        }
        out.envp.push_back(nullptr);
        out.env = out.envp.data();
    }
    // The terminal is opened anew by the program's first step, after its new session is made, so
    // that it becomes the session's controlling terminal.
    if (p.terminal >= 0) {
        out.terminal = "/proc/self/fd/" + std::to_string(p.terminal);
    }
    out.above = 3 + static_cast<int>(p.keep.size());
    for (const int fd : p.keep) {
        out.moved.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, out.above));
        if (!out.moved.back()) {
            return Errno::now();
        }
    }
    out.path = p.path;
    if (p.file >= 0) {
        const Fd image = runnableImage(p.file);
        out.exe = Fd(image ? ::fcntl(image.get(), F_DUPFD_CLOEXEC,
                                     out.above + static_cast<int>(p.keep.size()))
                           : -1);
        if (!out.exe) {
            return Errno::now();
        }
        char head[2] = {};
        out.script =
            ::pread(out.exe.get(), head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
        out.path = "/proc/self/fd/" + std::to_string(out.exe.get());
    }
    return std::nullopt;
}

// The signals set to their default in the program: those that end it or that it waits for, or
// every one.
sigset_t defaultedSignals(const Program& p) {
    sigset_t dfl;
    sigemptyset(&dfl);
    if (p.allSignalsDefault) {
        sigfillset(&dfl);
    }
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGCHLD}) {
        sigaddset(&dfl, sig);
    }
    return dfl;
}

Result<pid_t> spawnPrepared(const Program& p, Prepared& prep) {
    SpawnSetup setup;
    posix_spawn_file_actions_t* actions = setup.actions();
    posix_spawnattr_t* attr = setup.attr();
    short flags = 0;
    if (p.defaultSignals) {
        const sigset_t dfl = defaultedSignals(p);
        posix_spawnattr_setsigdefault(attr, &dfl);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(attr, &none);
        flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    }
    if (p.newSession || p.terminal >= 0) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(attr, flags);
    // The folder is entered first, while its handle still has its number: a handle passed on as
    // 0, 1, 2 or 3 and up may take that number.
    if (p.cwdFolder >= 0) {
        posix_spawn_file_actions_addfchdir_np(actions, p.cwdFolder);
    } else if (!p.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(actions, p.cwd.c_str());
    }
    if (p.terminal >= 0) {
        posix_spawn_file_actions_addopen(actions, 0, prep.terminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(actions, 0, 1);
        posix_spawn_file_actions_adddup2(actions, 0, 2);
    } else {
        const std::array<int, 3> fds{p.in, p.out, p.err};
        for (int i = 0; i < 3; ++i) {
            if (fds[static_cast<size_t>(i)] >= 0) {
                posix_spawn_file_actions_adddup2(actions, fds[static_cast<size_t>(i)], i);
            }
        }
    }
    for (size_t i = 0; i < prep.moved.size(); ++i) {
        posix_spawn_file_actions_adddup2(actions, prep.moved[i].get(), 3 + static_cast<int>(i));
    }
    if (p.closeOthers) {
        posix_spawn_file_actions_addclosefrom_np(actions, prep.above);
    }
    if (prep.script) {
        posix_spawn_file_actions_adddup2(actions, prep.exe.get(), prep.exe.get());
    }
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, prep.path.c_str(), actions, attr, prep.argv.data(), prep.env);
    if (rc != 0) {
        return Errno{rc};
    }
    return pid;
}

// The errno of a failed step of a start by fork, sent to the starter; the child ends.
[[noreturn]] void reportAndEnd(int report) {
    const int e = errno;
    while (::write(report, &e, sizeof e) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The program's side of a start by fork: the steps of spawnPrepared taken by hand, with calls
// that are safe after a fork alone (everything they use was made before it). A failing step, or
// the exec, sends its errno on `report` and ends the child.
[[noreturn]] void becomeProgram(const Program& p, const Prepared& prep, const sigset_t& dfl,
                                const sigset_t& mask, pid_t parent, int report) {
    const auto fail = [report]() { reportAndEnd(report); };
    if (p.parentDeathSignal > 0) {
        if (::prctl(PR_SET_PDEATHSIG, p.parentDeathSignal) != 0) {
            fail();
        }
        // The parent may have ended before the signal was asked for.
        if (::getppid() != parent) {
            errno = ESRCH;
            fail();
        }
    }
    if (p.defaultSignals) {
        struct sigaction dflAction {};
        dflAction.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sigismember(&dfl, sig) == 1 && sig != SIGKILL && sig != SIGSTOP) {
                ::sigaction(sig, &dflAction, nullptr);  // refused for the library's own
            }
        }
    }
    if ((p.newSession || p.terminal >= 0) && ::setsid() < 0) {
        fail();
    }
    if (p.cwdFolder >= 0 ? ::fchdir(p.cwdFolder) != 0
                         : (!p.cwd.empty() && ::chdir(p.cwd.c_str()) != 0)) {
        fail();
    }
    const auto put = [&](int from, int to) {
        if (from == to ? ::fcntl(to, F_SETFD, 0) != 0 : ::dup2(from, to) != to) {
            fail();
        }
    };
    if (p.terminal >= 0) {
        const int t = ::open(prep.terminal.c_str(), O_RDWR);
        if (t < 0) {
            fail();
        }
        put(t, 0);
        if (t != 0) {
            ::close(t);
        }
        put(0, 1);
        put(0, 2);
    } else {
        const std::array<int, 3> fds{p.in, p.out, p.err};
        for (int i = 0; i < 3; ++i) {
            if (fds[static_cast<size_t>(i)] >= 0) {
                put(fds[static_cast<size_t>(i)], i);
            }
        }
    }
    for (size_t i = 0; i < prep.moved.size(); ++i) {
        put(prep.moved[i].get(), 3 + static_cast<int>(i));
    }
    if (p.closeOthers) {
        // All above the handles passed on but the program's file and the report, which close at
        // the exec (both are close-on-exec).
        int spared[2] = {report, prep.exe ? prep.exe.get() : report};
        if (spared[0] > spared[1]) {
            std::swap(spared[0], spared[1]);
        }
        unsigned from = static_cast<unsigned>(prep.above);
        for (const int s : spared) {
            if (static_cast<unsigned>(s) > from) {
                ::close_range(from, static_cast<unsigned>(s) - 1, 0);
            }
            from = std::max(from, static_cast<unsigned>(s) + 1);
        }
        ::close_range(from, ~0u, 0);
    }
    if (prep.script && ::fcntl(prep.exe.get(), F_SETFD, 0) != 0) {
        fail();
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::execve(prep.path.c_str(), prep.argv.data(), prep.env);
    reportAndEnd(report);
}

// A start that posix_spawn cannot make: by fork, with the program's exec failure reported on a
// close-on-exec pipe as posix_spawn reports it. Signals are blocked across the fork, so no handler
// of this process runs in the child before its dispositions are set.
Result<pid_t> forkPrepared(const Program& p, const Prepared& prep) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return Errno::now();
    }
    // The write end above every handle passed on, so that none of them lands on it.
    const Fd readEnd(pipeFds[0]);
    Fd report(::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, prep.above));
    ::close(pipeFds[1]);
    if (!report) {
        return Errno::now();
    }
    const sigset_t dfl = defaultedSignals(p);
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    sigset_t mask = old;
    if (p.defaultSignals) {
        sigemptyset(&mask);
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeProgram(p, prep, dfl, mask, parent, report.get());
    }
    const int forkErrno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        return Errno{forkErrno};
    }
    report.reset();
    int e = 0;
    ssize_t n;
    while ((n = ::read(readEnd.get(), &e, sizeof e)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof e)) {
        wait(pid);
        return Errno{e};
    }
    return pid;
}

}  // namespace

Result<pid_t> start(const Program& p) {
    // posix_spawn asks for no signal at the parent's end, and closes every other handle before the
    // exec, the held program's too: those starts are made by fork.
    const bool byFork = p.parentDeathSignal > 0 || (p.closeOthers && p.file >= 0);
    Prepared prep;
    if (auto e = prepare(p, prep)) {
        return *e;
    }
    return byFork ? forkPrepared(p, prep) : spawnPrepared(p, prep);
}

int wait(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) {
        return 127;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 127;
}

std::optional<int> waitWithin(pid_t pid, int ms) {
    const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        int r;
        while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
        }
        if (r == 0) {
            return std::nullopt;
        }
    }
    int status = 0;
    // Without a pidfd (an old kernel) the program is looked at once, not waited for.
    const pid_t r = ::waitpid(pid, &status, pidfd ? 0 : WNOHANG);
    if (r == 0) {
        return std::nullopt;
    }
    if (r == pid && WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (r == pid && WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 127;
}

}  // namespace dos::host
