// Starting a program (see spawn.h).
#include "host/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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

}  // namespace

Result<pid_t> start(const Program& p) {
    if (p.closeOthers && p.file >= 0) {
        return Errno{EINVAL};
    }
    SpawnSetup setup;
    posix_spawn_file_actions_t* actions = setup.actions();
    posix_spawnattr_t* attr = setup.attr();
    short flags = 0;
    if (p.defaultSignals) {
        sigset_t dfl;
        sigemptyset(&dfl);
        if (p.allSignalsDefault) {
            sigfillset(&dfl);
        }
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGCHLD}) {
            sigaddset(&dfl, sig);
        }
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
    // The terminal is opened anew by the program's first step, after its new session is made, so
    // that it becomes the session's controlling terminal.
    const std::string terminal =
        p.terminal >= 0 ? "/proc/self/fd/" + std::to_string(p.terminal) : std::string();
    if (p.terminal >= 0) {
        posix_spawn_file_actions_addopen(actions, 0, terminal.c_str(), O_RDWR, 0);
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
    // The handles passed on are first copied above every number they go to, so none is
    // overwritten before it is moved and each arrives without its close-on-exec flag.
    std::vector<Fd> moved;
    const int above = 3 + static_cast<int>(p.keep.size());
    for (size_t i = 0; i < p.keep.size(); ++i) {
        moved.emplace_back(::fcntl(p.keep[i], F_DUPFD_CLOEXEC, above));
        if (!moved.back()) {
            return Errno::now();
        }
        posix_spawn_file_actions_adddup2(actions, moved.back().get(), 3 + static_cast<int>(i));
    }
    if (p.closeOthers) {
        posix_spawn_file_actions_addclosefrom_np(actions, above);
    }
    // A held program is started through its handle's name in /proc, copied above every number
    // handed on. The kernel opens it before it closes the copy at the exec; a script's
    // interpreter opens that name only afterwards, so for a script the copy stays open. A file
    // without its execute bit runs from a sealed copy in memory: its own mode never changes.
    std::string path = p.path;
    Fd exe;
    if (p.file >= 0) {
        const Fd image = runnableImage(p.file);
        exe = Fd(
            image ? ::fcntl(image.get(), F_DUPFD_CLOEXEC, above + static_cast<int>(p.keep.size()))
                  : -1);
        if (!exe) {
            return Errno::now();
        }
        char head[2] = {};
        if (::pread(exe.get(), head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!') {
            posix_spawn_file_actions_adddup2(actions, exe.get(), exe.get());
        }
        path = "/proc/self/fd/" + std::to_string(exe.get());
    }
    std::vector<char*> argv;
    for (const auto& a : p.args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (p.env) {
        for (const auto& e : *p.env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), actions, attr, argv.data(),
                                 p.env ? envp.data() : environ);
    if (rc != 0) {
        return Errno{rc};
    }
    return pid;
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
