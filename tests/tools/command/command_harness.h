// Runs the built command interpreter as a child process in a temporary working folder: C: and Z:
// are folders of it, set up through a ZENTIS.INI found by ZENTIS_HOME. Output is captured through
// a pipe; nothing goes through a shell.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace commandtest {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

struct Outcome {
    int status = -1;
    int signal = 0;  // the signal that ended the interpreter, 0 when it exited
    std::string out;
    std::string err;
};

class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* bin = std::getenv("ZENTIS_BIN");
        ASSERT_NE(bin, nullptr) << "ZENTIS_BIN must name the folder of the built programs";
        bin_ = bin;
        root_ = dir_.path();
        fs::create_directories(root_ / "c");
        fs::create_directories(root_ / "z");
        home_ = root_;
        writeSettings("");
        cwd_ = root_ / "c";
    }

    // ZENTIS.INI with C: and Z: mapped, plus `extra` lines.
    void writeSettings(const std::string& extra) {
        std::ofstream(root_ / "ZENTIS.INI") << "DRIVE_C=c\nDRIVE_Z=z\n" << extra;
    }
    // ZENTIS.INI with only the given lines, in the working folder `home_`.
    void writeOwnSettings(const std::string& text) {
        fs::create_directories(home_);
        std::ofstream(home_ / "ZENTIS.INI") << text;
    }
    fs::path make(const std::string& rel, const std::string& content = "") {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Puts the argument printer into the folder under `rel`, executable.
    void installArgs(const std::string& rel) {
        fs::create_directories((root_ / rel).parent_path());
        fs::copy_file(bin_ / "argprint", root_ / rel, fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> names(const std::string& rel) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_ / rel)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // COMMAND /C line.
    Outcome cmd(const std::string& line, const std::string& input = "") {
        return run({"/C", line}, input);
    }

    // COMMAND with `args`, its standard input a pipe on which `before` is typed. Once its output
    // so far satisfies `cue`, Ctrl-C reaches it as a terminal sends it (to its process group); when
    // it has shown the ^C, `after` is typed.
    using Cue = std::function<bool(const std::string& out)>;
    Outcome runInterrupted(const std::vector<std::string>& args, const Cue& cue,
                           const std::string& after, const std::string& before = "") {
        cue_ = cue;
        beforeInterrupt_ = before;
        ::signal(SIGPIPE, SIG_IGN);  // an interpreter that died must not take the test along
        afterInterrupt_ = after;
        Outcome r = run(args);
        cue_ = nullptr;
        return r;
    }
    // A cue: the output holds `text` at least `times` times.
    static Cue shows(const std::string& text, int times = 1) {
        return [text, times](const std::string& out) {
            int seen = 0;
            for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
                ++seen;
            }
            return seen >= times;
        };
    }
    // A cue for an interpreter that prints nothing first: it has a handler for SIGINT (before
    // that, Ctrl-C would simply end it).
    Cue catchesCtrlC() {
        return [this](const std::string&) {
            const std::string caught = procField("status", "SigCgt:");
            return !caught.empty() && (std::stoull(caught, nullptr, 16) >> (SIGINT - 1) & 1) != 0;
        };
    }
    // A cue: the output holds `text` `times` times and the interpreter sleeps, which it does only
    // in the wait for the answer: the Ctrl-C ends that wait (one that comes before the wait is
    // what writesHeld() sets up).
    Cue asks(const std::string& text, int times = 1) {
        return [this, shown = shows(text, times)](const std::string& out) {
            return shown(out) && procField("stat", ") ").starts_with("S");
        };
    }
    // A cue for a run with `holdScreen_`: the interpreter waits in a write to its screen, the
    // first thing it writes still on its way.
    Cue writesHeld() {
        return [this](const std::string&) {
            return procField("syscall", "").starts_with(std::to_string(SYS_write) + " 0x1 ");
        };
    }
    // What follows `key` in /proc/PID/`file` of the interpreter being run; empty while it is still
    // the test's own fork. Neither SIGINT's handler nor a wait for input shows in the output.
    std::string procField(const std::string& file, const std::string& key) {
        const std::string proc = "/proc/" + std::to_string(running_) + "/";
        std::ifstream comm(proc + "comm");
        std::string line;
        if (!std::getline(comm, line) || line != "command") {
            return {};
        }
        std::ifstream in(proc + file);
        while (std::getline(in, line)) {
            const size_t at = line.find(key);
            if (at != std::string::npos) {
                return line.substr(at + key.size());
            }
        }
        return {};
    }

    // COMMAND /C line; when its output shows `prompt`, `midway` runs and then `answer` is typed.
    // A step between a command's lookup and its action (a question it asks) is held open so.
    Outcome runAtPrompt(const std::string& line, const std::string& prompt,
                        const std::function<void()>& midway, const std::string& answer) {
        pausePrompt_ = prompt;
        midway_ = midway;
        afterInterrupt_ = answer;
        ::signal(SIGPIPE, SIG_IGN);
        Outcome r = run({"/C", line});
        pausePrompt_.clear();
        return r;
    }

    Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
        fs::path inFile = root_ / ".stdin", errFile = root_ / ".stderr";
        std::ofstream(inFile, std::ios::binary) << input;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "ZENTIS_", 7) != 0 && std::strncmp(*e, "PATH=", 5) != 0) {
                env.emplace_back(*e);
            }
        }
        env.push_back("ZENTIS_HOME=" + home_.string());
        if (env_.count("PATH") == 0) {
            env.push_back("PATH=/usr/bin:/bin");  // a Linux PATH must not reach Linux commands
        }
        for (const auto& [k, v] : env_) {
            env.push_back(k + "=" + v);
        }
        std::string program = (bin_ / "command").string();
        std::vector<std::string> argv{"COMMAND"};
        if (!launcher_.empty()) {
            argv = launcher_;
            argv.push_back(program);
            program = launcher_.front();
        }
        argv.insert(argv.end(), args.begin(), args.end());
        auto ptrs = [](std::vector<std::string>& v) {
            std::vector<char*> p;
            for (auto& s : v) {
                p.push_back(s.data());
            }
            p.push_back(nullptr);
            return p;
        };
        auto argp = ptrs(argv), envp = ptrs(env);
        int fds[2], keys[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::pipe(keys), 0);
        size_t held = 0;
        if (holdScreen_) {
            // A screen that takes nothing more until the test reads it: the pipe, cut to its
            // smallest, is filled before the interpreter starts.
            const int size = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
            EXPECT_GT(size, 0);
            held = static_cast<size_t>(std::max(size, 0));
            const std::string filler(held, '.');
            EXPECT_EQ(::write(fds[1], filler.data(), held), static_cast<ssize_t>(held));
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            int in = cue_ || !pausePrompt_.empty() ? keys[0] : ::open(inFile.c_str(), O_RDONLY);
            int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || err < 0 || ::chdir(cwd_.c_str()) != 0) {
                ::_exit(126);
            }
            ::setpgid(0, 0);
            if (fileSizeLimit_ > 0) {
                // A disk that fills up: writes past the limit fail.
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit lim{fileSizeLimit_, fileSizeLimit_};
                ::setrlimit(RLIMIT_FSIZE, &lim);
            }
            ::dup2(in, 0);
            ::close(keys[1]);
            ::dup2(fds[1], 1);
            ::dup2(err, 2);
            ::close(fds[0]);
            ::execve(program.c_str(), argp.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        ::close(keys[0]);
        running_ = pid;
        bool paused = !pausePrompt_.empty();
        // Before Ctrl-C (waiting for the cue), then after it (waiting for the ^C it shows).
        enum class Interrupt { None, Awaited, Shown };
        Interrupt interrupt = cue_ ? Interrupt::Awaited : Interrupt::None;
        if (interrupt == Interrupt::None && !paused) {
            ::close(keys[1]);
        } else if (!beforeInterrupt_.empty()) {
            EXPECT_EQ(::write(keys[1], beforeInterrupt_.data(), beforeInterrupt_.size()),
                      static_cast<ssize_t>(beforeInterrupt_.size()));
        }
        Outcome r;
        char buf[4096];
        ssize_t n;
        size_t shownFrom = 0;  // where the ^C of the interrupt is looked for
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const bool holding = held > 0 && interrupt == Interrupt::Awaited;
            if (interrupt == Interrupt::Awaited && cue_(r.out)) {
                ::kill(-pid, SIGINT);
                interrupt = Interrupt::Shown;
                shownFrom = r.out.size();
            }
            // Typed only once the ^C is out: typed before, the answer could be read ahead of it.
            if (interrupt == Interrupt::Shown && r.out.find("^C", shownFrom) != std::string::npos) {
                EXPECT_EQ(::write(keys[1], afterInterrupt_.data(), afterInterrupt_.size()),
                          static_cast<ssize_t>(afterInterrupt_.size()));
                ::close(keys[1]);
                interrupt = Interrupt::None;
            }
            if (interrupt != Interrupt::None && std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << (interrupt == Interrupt::Awaited ? "the cue never came: "
                                                                  : "no ^C after Ctrl-C: ")
                              << r.out;
                ::kill(-pid, SIGKILL);
                ::close(keys[1]);
                interrupt = Interrupt::None;
            }
            // While Ctrl-C is under way the loop comes round every few milliseconds: a cue may
            // watch more than the output, and the deadline must be seen.
            const int waitMs = interrupt == Interrupt::None ? -1 : 5;
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, holding ? 0 : 1, waitMs) == 0) {
                continue;
            }
            if ((n = ::read(fds[0], buf, sizeof buf)) <= 0) {
                break;
            }
            r.out.append(buf, static_cast<size_t>(n));
            if (paused && r.out.find(pausePrompt_) != std::string::npos) {
                paused = false;
                midway_();
                EXPECT_EQ(::write(keys[1], afterInterrupt_.data(), afterInterrupt_.size()),
                          static_cast<ssize_t>(afterInterrupt_.size()));
                ::close(keys[1]);
            }
        }
        if (paused) {
            ADD_FAILURE() << "never asked: " << pausePrompt_;
            ::close(keys[1]);
        }
        if (interrupt != Interrupt::None) {
            ADD_FAILURE() << "the interpreter ended before its Ctrl-C: " << r.out;
            ::close(keys[1]);
        }
        ::close(fds[0]);
        int st = 0;
        ::waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        EXPECT_EQ(r.out.substr(0, held), std::string(held, '.'));
        r.out.erase(0, held);
        r.err = readWholeFile(errFile);
        fs::remove(inFile);
        fs::remove(errFile);
        return r;
    }

    zentis::testing::TempDir dir_{"cmdtest"};
    fs::path bin_, root_, cwd_, home_;
    rlim_t fileSizeLimit_ = 0;  // RLIMIT_FSIZE of the interpreter, 0 for none
    bool holdScreen_ = false;   // its output waits until Ctrl-C has been sent (runInterrupted)
    Cue cue_;                   // runInterrupted's moment for Ctrl-C
    pid_t running_ = 0;         // the interpreter being run
    std::string afterInterrupt_, beforeInterrupt_;
    std::string pausePrompt_;                 // runAtPrompt's question
    std::function<void()> midway_;            // what happens while it is asked
    std::map<std::string, std::string> env_;  // extra environment of the interpreter
    // When set, the program (by absolute path) that is started in place of the interpreter, with
    // these arguments followed by the interpreter's path and its own arguments.
    std::vector<std::string> launcher_;
};

// Lines ended by CR LF, as the interpreter writes them.
inline std::string crlf(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l + "\r\n";
    }
    return out;
}

// The argument printer's output turned back into the argv it received.
inline std::vector<std::string> argvOf(const std::string& out) {
    std::vector<std::string> args;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        std::string hex = out.substr(start, end - start), bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        args.push_back(bytes);
        start = end + 1;
    }
    return args;
}

}  // namespace commandtest
