// Starting a program (see spawn.h).
#include "host/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "host/fd.h"
#include "host/program_image.h"

extern char** environ;

namespace dos::host {

pid_t start(const Program& p) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    short flags = 0;
    if (p.defaultSignals) {
        sigset_t dfl;
        sigemptyset(&dfl);
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGCHLD}) {
            sigaddset(&dfl, sig);
        }
        posix_spawnattr_setsigdefault(&attr, &dfl);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    }
    if (p.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attr, flags);
    const std::array<int, 3> fds{p.in, p.out, p.err};
    for (int i = 0; i < 3; ++i) {
        if (fds[static_cast<size_t>(i)] >= 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[static_cast<size_t>(i)], i);
        }
    }
    // The handles passed on are first copied above every number they go to, so none is
    // overwritten before it is moved and each arrives without its close-on-exec flag.
    std::vector<Fd> moved;
    const int above = 3 + static_cast<int>(p.keep.size());
    for (size_t i = 0; i < p.keep.size(); ++i) {
        moved.emplace_back(::fcntl(p.keep[i], F_DUPFD_CLOEXEC, above));
        if (!moved.back()) {
            const int e = errno;
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
            errno = e;
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, moved.back().get(), 3 + static_cast<int>(i));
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
            const int e = errno;
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
            errno = e;
            return -1;
        }
        char head[2] = {};
        if (::pread(exe.get(), head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!') {
            posix_spawn_file_actions_adddup2(&actions, exe.get(), exe.get());
        }
        path = "/proc/self/fd/" + std::to_string(exe.get());
    }
    if (p.cwdFolder >= 0) {
        posix_spawn_file_actions_addfchdir_np(&actions, p.cwdFolder);
    } else if (!p.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, p.cwd.c_str());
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
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(),
                                 p.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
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

}  // namespace dos::host
