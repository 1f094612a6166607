// Child processes and tmux sessions for the tests that run the real programs.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

// Runs real programs for the tests and collects what they print. runProcess is the base of it all:
// make-folder goes through it, and so does each Tmux call, which starts a short-lived tmux client
// against a server private to that object. Working folders are copied from a model that is made
// once for each set of built programs. The Tmux waits look at the pane or the recording again and
// again until the text is there or the time is up.
extern char** environ;

namespace zentis::testing {

namespace {

// How often a wait on the tmux screen asks again: each look runs a tmux client.
constexpr std::chrono::milliseconds kTmuxPace(50);

// Inherited variables come first, then the removals, then the additions, so a name in both unset
// and env ends up with the value from env.
std::vector<std::string> mergedEnvironment(const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // Only the first = separates: A=b=c gives the name A and the value b=c.
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& name : options.unset) {
        env.erase(name);
    }
    for (const auto& [name, value] : options.env) {
        env[name] = value;
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The pointers lead into the strings themselves, so the vector must outlive them and stay
// unchanged until execve. The null at the end is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) {
        p.push_back(s.data());
    }
    p.push_back(nullptr);
    return p;
}

}  // namespace

// argv[0] must be a path, since execve does not search PATH. The status is the exit code, or 128
// plus the signal number; 126 means the working folder could not be entered and 127 that the
// program could not be started.
ProcessResult runProcess(const std::vector<std::string>& argvIn, const ProcessOptions& options) {
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec drops the child's spare pipe ends, while the copies made by dup2 stay open.
    // Otherwise the child would hold the writing end of its own input and never see it end.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        pipe2(inPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Prepared before the fork: allocating memory in the child could hang if another thread held
    // the allocator's lock at that moment.
    std::vector<std::string> argv = argvIn;
    std::vector<std::string> env = mergedEnvironment(options);
    auto argvP = pointers(argv);
    auto envP = pointers(env);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (options.input) {
            dup2(inPipe[0], 0);
        } else {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            // _exit skips the exit handlers and the buffered output that the child has inherited
            // from the test program.
            _exit(126);
        }
        execve(argvP[0], argvP.data(), envP.data());
        _exit(127);
    }
    // The parent has to give up its writing ends, or the reads below would never come to an end of
    // file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    // Input is fed from a thread of its own, because a child that fills its output pipe before
    // reading all its input would otherwise block both sides. Without input the thread just closes
    // the pipe.
    std::thread feeder([&] {
        if (options.input) {
            const std::string& data = *options.input;
            size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = write(inPipe[1], data.data() + done, data.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<size_t>(n);
            }
        }
        close(inPipe[1]);
    });
    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int openPipes = 2;
    // Ends when both pipes report end of file, which takes every process that inherited them, not
    // just the child itself.
    while (openPipes > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and the
            // pipe is counted out.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    // poll passes over negative descriptors, so the other pipe can go on alone.
                    fds[i].fd = -1;
                    --openPipes;
                } else {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
    }
    feeder.join();
    int status = 0;
    // Only after the output is drained: a child stuck on a full pipe would never end.
    waitpid(pid, &status, 0);
    // A child killed by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::filesystem::path binDir() {
    // The fallback is relative, so without the variable the tests have to start in the source
    // folder.
    const char* bin = std::getenv("ZENTIS_BIN");
    return bin ? bin : "build/bin";
}

std::filesystem::path sourceDir() {
    const char* src = std::getenv("ZENTIS_SOURCE");
    return src ? src : ".";
}

namespace {

void runMakeFolder(const std::filesystem::path& dir) {
    ProcessOptions options;
    options.env["ZENTIS_BIN"] = binDir().string();
    const auto r = runProcess(
        {"/bin/bash", (sourceDir() / "scripts/make-folder").string(), dir.string()}, options);
    if (r.status != 0) {
        throw std::runtime_error("make-folder failed: " + r.err);
    }
}

// A working folder that make-folder made from the programs built now, kept beside them as the
// model of every new one: make-folder runs once for each set of programs (and of its own script)
// instead of stripping every program again for each folder. A model of other programs is removed.
std::filesystem::path workingFolderModel() {
    namespace fs = std::filesystem;
    // What make-folder's result depends on: the programs, the DAT set, the script, the PATH it
    // looks for the system's tools on.
    std::string made = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + "\n";
    std::vector<fs::path> inputs = {sourceDir() / "scripts/make-folder"};
    for (const char* program :
         {"zentis", "command", "scanpm", "carve", "xmsdsk", "dos-wget", "dos-zip", "dos-unzip"}) {
        inputs.push_back(binDir() / program);
    }
    std::error_code ec;
    for (fs::directory_iterator it(binDir() / "dats", ec), end; !ec && it != end;
         it.increment(ec)) {
        inputs.push_back(it->path());
    }
    // A directory is listed in no fixed order, and the same files in another order would give
    // another name. The script stays in front.
    std::sort(inputs.begin() + 1, inputs.end());
    for (const fs::path& input : inputs) {
        struct stat st {};
        // A file that is missing adds nothing to the key; one rebuilt later changes it through its
        // size or time.
        if (::stat(input.c_str(), &st) == 0) {
            made += input.string() + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                    "\n";
        }
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(made));
    const fs::path models = binDir().parent_path() / "working-folder-models";
    const fs::path model = models / name;
    // A folder of this name is complete, since it only gets the name by the rename below.
    if (fs::is_directory(model)) {
        return model;
    }
    fs::create_directories(models);
    // Made under a name of its own and renamed into place whole: test programs running side by
    // side may make it at once, and the first rename wins.
    const fs::path making = makeTempDir(".making-", models);
    runMakeFolder(making);
    // Renaming onto a folder that has files in it fails, so the slower program drops its own copy
    // and uses the one already there.
    if (::rename(making.c_str(), model.c_str()) != 0) {
        removeTree(making);
    }
    for (fs::directory_iterator it(models, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string other = it->path().filename().string();
        // Folders still being made are left alone, as another test program may be filling them
        // right now.
        if (other != name && other.rfind(".making-", 0) != 0) {
            removeTree(it->path());
        }
    }
    return model;
}

}  // namespace

void makeWorkingFolder(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(dir) && !fs::is_empty(dir, ec)) {
        runMakeFolder(dir);  // a folder with files of its own is refreshed as make-folder does
        return;
    }
    // Copies the contents of the model into dir, which is created if it does not exist.
    fs::copy(workingFolderModel(), dir, fs::copy_options::recursive);
}

namespace {
std::string tmuxPath() {
    for (const char* p : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"}) {
        if (access(p, X_OK) == 0) {
            return p;
        }
    }
    return {};
}
std::atomic<int> sessions{0};
}  // namespace

bool Tmux::available() {
    return !tmuxPath().empty();
}

Tmux::Tmux(const std::string& command, int width, int height, const std::filesystem::path& cwd) {
    // The process id keeps test programs apart and the counter keeps the sessions within one
    // apart, so each object has a server of its own.
    socket_ = "zentis-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
    // Reading /dev/null as the configuration keeps the user's tmux settings out of the tests.
    std::vector<std::string> args = {
        "-f", "/dev/null",           "new-session", "-d",
        "-x", std::to_string(width), "-y",          std::to_string(height)};
    if (!cwd.empty()) {
        args.insert(args.end(), {"-c", cwd.string()});
    }
    args.push_back(command);
    const ProcessResult r = tmux(args);
    if (r.status != 0) {
        throw std::runtime_error("tmux new-session failed: " + r.err);
    }
    // Keeps the pane and its last screen after the program ends, so that capture can still read
    // them. It has to follow new-session, which starts the server.
    tmux({"set-option", "-g", "remain-on-exit", "on"});
}

Tmux::~Tmux() {
    // Ends only the server on this object's socket, with whatever still runs in it.
    tmux({"kill-server"});
}

ProcessResult Tmux::tmux(std::vector<std::string> args) {
    // The socket option belongs to tmux itself and has to stand before the subcommand.
    args.insert(args.begin(), {tmuxPath(), "-L", socket_});
    ProcessOptions options;
    options.env["TERM"] = "xterm-256color";
    // Lets the tests run from inside a tmux session without the client taking itself to be part of
    // it.
    options.unset = {"TMUX"};
    return runProcess(args, options);
}

pid_t Tmux::panePid() {
    const ProcessResult r = tmux({"display", "-p", "-t", "0", "#{pane_pid}"});
    // 0 stands for no answer and must not be passed on to kill, where it means the caller's whole
    // process group.
    return r.status == 0 ? static_cast<pid_t>(std::atoi(r.out.c_str())) : 0;
}

// tmux takes a word such as Enter as the name of a key and sends other text as characters.
void Tmux::sendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "0"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
}

std::vector<std::string> Tmux::capture(bool colours) {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "0"};
    if (colours) {
        // The lines then contain escape sequences, which columnsFrom would count as columns.
        args.push_back("-e");
    }
    const ProcessResult r = tmux(args);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool Tmux::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
    return static_cast<bool>(waitUntil(
        [&] {
            for (const auto& line : capture()) {
                // Looks within single lines, so text that wraps to the next row is not found.
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        timeout, kTmuxPace));
}

bool Tmux::waitForAt(int row, int col, const std::string& text, std::chrono::milliseconds timeout) {
    return static_cast<bool>(waitUntil(
        [&] {
            const auto lines = capture();
            // Rows count from 1, so row 1 is lines[0]. The size is checked first because a failed
            // capture gives no lines.
            return static_cast<int>(lines.size()) >= row &&
                   columnsFrom(lines[static_cast<size_t>(row - 1)], col, text.size()) == text;
        },
        timeout, kTmuxPace));
}

void Tmux::resize(int width, int height) {
    tmux({"resize-window", "-t", "0", "-x", std::to_string(width), "-y", std::to_string(height)});
}

void Tmux::recordOutput(const std::filesystem::path& file) {
    recording_ = file;
    // Empties an earlier recording and makes sure the file is there to read before the first
    // output arrives.
    std::ofstream(file, std::ios::binary | std::ios::trunc);
    // tmux hands the command to /bin/sh; the name goes in single quotes.
    std::string quoted = "'";
    for (char c : file.string()) {
        // A quote in the name closes the string, adds an escaped quote and opens it again: it's
        // becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    quoted += "'";
    const ProcessResult r = tmux({"pipe-pane", "-t", "0", "cat >> " + quoted});
    if (r.status != 0) {
        throw std::runtime_error("tmux pipe-pane failed: " + r.err);
    }
}

bool Tmux::waitForRecorded(const std::string& text, std::chrono::milliseconds timeout) {
    // Searches the raw output since recording began, so text that has already left the screen is
    // found too, but not text with an escape sequence in its middle.
    return static_cast<bool>(
        waitUntil([&] { return readWholeFile(recording_).find(text) != std::string::npos; },
                  timeout, kTmuxPace));
}

std::string columnsFrom(const std::string& utf8Line, int col, size_t count) {
    // Walk code points; each is one column here (the program shows no wide characters).
    size_t i = 0;
    int column = 1;
    auto advance = [&] {
        const unsigned char c = static_cast<unsigned char>(utf8Line[i]);
        // The first byte of a UTF-8 character tells its length: below 0x80 one byte, below 0xE0
        // two, below 0xF0 three, otherwise four.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    };
    while (i < utf8Line.size() && column < col) {
        advance();
        ++column;
    }
    const size_t start = i;
    for (size_t n = 0; n < count && i < utf8Line.size(); ++n) {
        advance();
    }
    // A character cut off at the end of the line can carry i past it, hence the min. With a
    // three-byte frame character before "ab", column 2 and count 1 skip three bytes and return
    // "a".
    return utf8Line.substr(start, std::min(i, utf8Line.size()) - start);
}

}  // namespace zentis::testing
