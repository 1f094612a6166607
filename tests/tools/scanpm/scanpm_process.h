// The working folder of the scanner alone, and SCANPM.EXE of it run as a child process: its screen
// output on a pipe, started in its folder with the variables the test names taken out of its
// environment. The scanner, daemon and engine tests make and start it the same way.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_end.h"

namespace scanpmtest {

// Makes `work` a working folder of the scanner alone: SCANPM.EXE and the DAT files of the built
// programs ($ZENTIS_BIN).
inline void installScanner(const std::filesystem::path& work) {
    namespace fs = std::filesystem;
    fs::create_directories(work);
    const fs::path bin = std::getenv("ZENTIS_BIN");
    fs::copy_file(bin / "scanpm", work / "SCANPM.EXE");
    for (const auto& dat : fs::directory_iterator(bin / "dats")) {
        fs::copy_file(dat.path(), work / dat.path().filename());
    }
}

struct Outcome {
    int status = -1;
    std::string out;
};

// Starts `work`/SCANPM.EXE with `args` (after the launcher `prefix`, when given, looked up in
// PATH) in `work`, without the variables `unset`; its output and errors go to the pipe whose read
// end is put in `readEnd`.
inline pid_t startScanpm(const std::filesystem::path& work, const std::vector<std::string>& args,
                         int& readEnd, const std::vector<std::string>& prefix,
                         const std::vector<std::string>& unset) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<std::string> argv = prefix;
    argv.push_back((work / "SCANPM.EXE").string());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        if (::chdir(work.c_str()) != 0) {
            ::_exit(127);
        }
        for (const auto& name : unset) {
            ::unsetenv(name.c_str());
        }
        ::execvp(cargv[0], cargv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    readEnd = fds[0];
    return pid;
}

// Waits for the scanner: its exit status, or 128 + the signal that ended it.
inline int finish(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// What became of a scanner sent Ctrl-C (SIGINT): whether it ended by itself within five seconds
// (otherwise it is killed), its wait status, and how long it took to end.
struct Stopped {
    bool ended = false;
    int status = 0;
    std::chrono::steady_clock::duration took{};
};

inline Stopped interrupt(pid_t pid) {
    using namespace std::chrono_literals;
    Stopped s;
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
    s.ended = zentis::testing::waitForChild(pid, s.status, 5s);
    s.took = std::chrono::steady_clock::now() - sent;
    if (!s.ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &s.status, 0);
    }
    return s;
}

// Everything left on the pipe, which is closed afterwards.
inline std::string drain(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace scanpmtest
