// The shared part of the adapters (see adapter.h): settings, messages, starting the system's
// program, and the work folder from which results are renamed into place.
#include "tools/adapter/adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "dos/screen_text.h"
#include "dos/settings.h"
#include "dos/work_names.h"
#include "host/entries.h"
#include "host/replace.h"
#include "host/spawn.h"
#include "host/tree.h"
#include "host/update_work.h"
#include "host/wipe_guard.h"

// Runs a system program on behalf of an adapter and puts its results in place. A run starts with
// checked arguments and loaded settings, then starts the program in its own session and handles
// its output, errors, deadline and end in one poll loop. Signal handlers share two globals with
// that loop: the running pid and the first signal that asked for the end. Results are made in a
// randomly named work folder and renamed over their targets, and folders are entered through
// handles, one component at a time.
extern char** environ;

namespace adapter {

namespace host = dos::host;

namespace {

// The running program, for the handler that passes signals on, and the signal that asked for the
// end.
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gEndSignal = 0;

// The program runs in a session of its own, so the terminal's signals reach only this process;
// each is passed on. Ctrl-C and Ctrl-\ go as they are, a hang-up as SIGTERM: some programs (wget)
// take a hang-up as an order to go on in the background.
void passOn(int signal) {
    // The handler can interrupt code that is about to look at errno, and kill may change it.
    const int saved = errno;
    if (gEndSignal == 0) {
        gEndSignal = signal;
    }
    // The test matters: kill with pid 0 would signal this process's own group.
    if (gChild > 0) {
        const bool keyboard = signal == SIGINT || signal == SIGQUIT;
        ::kill(static_cast<pid_t>(gChild), keyboard ? signal : SIGTERM);
    }
    errno = saved;
}

std::string randomName() {
    return dos::updatework::kWorkFolderPrefix + dos::worknames::randomPart();
}

std::string errorText(int error) {
    return std::strerror(error);
}

}  // namespace

bool loadSettings(const char* program) {
    try {
        dos::useSettings(dos::loadSettings());
        return true;
    } catch (const dos::SettingsError& e) {
        say(program, e.what());
    } catch (const fs::filesystem_error& e) {
        say(program, std::string("the settings cannot be read: ") + e.what());
    }
    return false;
}

// Bad arguments are reported before the settings are touched, and the work runs only when both are
// in order. An exception from the work becomes a message and the failed status.
int runChecked(const Program& program, const std::string& argumentError,
               const std::function<int()>& run) {
    // This status stands unless the work is reached, so both early refusals return it.
    int status = program.refused;
    if (!argumentError.empty()) {
        (program.badArguments != nullptr ? program.badArguments : program.say)(argumentError);
    } else if (!loadSettings(program.settingsName)) {
        if (program.badSettings != nullptr) {
            program.badSettings();
        }
    } else {
        try {
            status = run();
        } catch (const std::exception& e) {
            program.say(e.what());
            status = program.failed;
        }
    }
    // Read after the work, so that a signal during it is seen. The closing callback must come
    // before endBy, which does not return.
    const int signal = endSignal();
    if (program.atEnd != nullptr) {
        program.atEnd(signal);
    }
    if (signal != 0) {
        endBy(signal);
    }
    return status;
}

void say(const char* program, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    std::fflush(stderr);
}

// Gives a path relative to the base when it lies within it, else an absolute one. With base /a/b,
// /a/b/c.zip becomes c.zip, while /a/x would be ../x and is therefore given as /a/x.
std::string argumentFor(const fs::path& path, const fs::path& base) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec).lexically_normal();
    const fs::path b = fs::absolute(base, ec).lexically_normal();
    const fs::path rel = p.lexically_relative(b);
    if (!rel.empty() && *rel.begin() != "..") {
        // A name starting with '-' must not be taken for an option.
        return rel.string()[0] == '-' ? "./" + rel.string() : rel.string();
    }
    return p.string();
}

Fd currentFolder() {
    return Fd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Handlers are installed once, however many programs are run. SA_RESTART resumes many interrupted
// calls but not poll, which is why the loop in runProgram accepts EINTR.
void guardSignals() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    struct sigaction pass = {};
    pass.sa_handler = passOn;
    sigemptyset(&pass.sa_mask);
    pass.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        sigaction(sig, &pass, nullptr);
    }
    // The screen may go away with a hang-up; what is still to be said is then lost, not fatal.
    ::signal(SIGPIPE, SIG_IGN);
}

int endSignal() {
    return static_cast<int>(gEndSignal);
}

namespace {

// The environment for a program whose messages must be plain ASCII: the C locale, whatever
// this process's is.
std::vector<std::string> cLocaleEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        // Inherited locale settings are dropped before the new ones are added, since with two
        // entries of one name a lookup may find the old one.
        if (v.starts_with("LC_") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=")) {
            continue;
        }
        env.emplace_back(v);
    }
    env.emplace_back("LC_ALL=C");
    env.emplace_back("LANG=C");
    return env;
}

// A pipe whose read end stays here; the write end goes to the program.
struct Pipe {
    Fd read, write;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        read = Fd(fds[0]);
        write = Fd(fds[1]);
        return true;
    }
};

// Passes a program's text on to `fd` a line at a time, its names shown as the user knows them.
class LineRenamer {
  public:
    LineRenamer(int fd, const std::vector<std::pair<std::string, std::string>>& names)
        : fd_(fd), names_(names) {}
    void feed(std::string_view bytes) {
        pending_.append(bytes);
        const size_t end = pending_.rfind('\n');
        if (end != std::string::npos) {
            put(pending_.substr(0, end + 1));
            pending_.erase(0, end + 1);
        } else if (pending_.size() > 4096) {
            finish();  // no line end in sight (a progress bar): passed on as it is
        }
    }
    void finish() {
        put(pending_);
        pending_.clear();
    }

  private:
    void put(const std::string& text) {
        const std::string shown = showNames(text, names_);
        for (std::string_view rest = shown; !rest.empty();) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;  // the screen is gone: what is left is lost, not fatal
            }
            rest.remove_prefix(static_cast<size_t>(n));
        }
    }
    int fd_;
    const std::vector<std::pair<std::string, std::string>>& names_;
    std::string pending_;
};

Ended runWatched(const std::string& program, const std::vector<std::string>& args, int folder,
                 const std::vector<int>& keep, const Watch& watch);

}  // namespace

std::string showNames(std::string_view text,
                      const std::vector<std::pair<std::string, std::string>>& names) {
    std::string out(text);
    for (const auto& [from, to] : names) {
        if (from.empty()) {
            continue;
        }
        for (size_t at = out.find(from); at != std::string::npos;
             at = out.find(from, at + to.size())) {
            out.replace(at, from.size(), to);
        }
    }
    return out;
}

Ended runProgram(const std::string& program, const std::vector<std::string>& args, int folder,
                 const std::vector<int>& keep, const Watch& watch) {
    if (watch.shownAs.empty()) {
        return runWatched(program, args, folder, keep, watch);
    }
    std::fflush(nullptr);
    LineRenamer out(STDOUT_FILENO, watch.shownAs), err(STDERR_FILENO, watch.shownAs);
    Watch renamed = watch;
    if (!renamed.output) {
        renamed.output = [&out](std::string_view bytes) {
            out.feed(bytes);
            return true;
        };
    }
    if (!renamed.errors) {
        renamed.errors = [&err](std::string_view bytes) { err.feed(bytes); };
    }
    const Ended ended = runWatched(program, args, folder, keep, renamed);
    out.finish();
    err.finish();
    return ended;
}

namespace {

using Clock = std::chrono::steady_clock;

// Starts `p` with the signals of guardSignals() blocked, so a signal that comes meanwhile finds
// its pid known (gChild), and with the file size limit of `watch`, which the program inherits
// and this process takes back at once. The pid, or the errno of a start that failed.
host::Result<pid_t> startGuarded(const host::Program& p, const Watch& watch) {
    sigset_t block, before;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        sigaddset(&block, sig);
    }
    sigprocmask(SIG_BLOCK, &block, &before);
    struct rlimit fileLimit {};
    const bool limited = watch.fileSizeLimit > 0 && ::getrlimit(RLIMIT_FSIZE, &fileLimit) == 0;
    if (limited) {
        struct rlimit lower = fileLimit;
        lower.rlim_cur =
            std::min<rlim_t>(static_cast<rlim_t>(watch.fileSizeLimit), fileLimit.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    const host::Result<pid_t> started = gEndSignal != 0 ? host::Errno{EINTR} : host::start(p);
    if (limited) {
        ::setrlimit(RLIMIT_FSIZE, &fileLimit);
    }
    if (started) {
        gChild = *started;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return started;
}

// Waits for a started program's end, its output and its errors at once, as runProgram says: the
// end shows on a pidfd where the kernel has them, else the wait looks every 50 ms.
class ProgramWatch {
  public:
    ProgramWatch(pid_t pid, Pipe& out, Pipe& err, const Watch& watch, Ended& ended)
        : pid_(pid),
          out_(out.read),
          err_(err.read),
          watch_(watch),
          ended_(ended),
          exited_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
          deadline_(Clock::now() + std::chrono::seconds(watch.deadlineSeconds)),
          lastTick_(Clock::now()) {}

    // Until the program has ended and both pipes are read to their end; then its exit status.
    int run() {
        while (!reaped_ || out_ || err_) {
            if (!reaped_) {
                tick();
                reap();
            }
            if (!reaped_) {
                keepDeadline();
            }
            pollfd fds[3];
            nfds_t n = 0;
            for (Fd* fd : {&out_, &err_}) {
                if (*fd) {
                    fds[n++] = {fd->get(), POLLIN, 0};
                }
            }
            const bool watchEnd = !reaped_ && exited_;
            if (watchEnd) {
                fds[n++] = {exited_.get(), POLLIN, 0};
            }
            if (::poll(fds, n, waitMs(watchEnd)) < 0 && errno != EINTR) {
                break;
            }
            for (nfds_t i = 0; i < n; ++i) {
                if (fds[i].fd != exited_.get()) {
                    take(fds[i]);
                }
            }
        }
        return reaped_ ? statusOf(status_) : host::wait(pid_);
    }

  private:
    void tick() {
        if (watch_.tick && Clock::now() - lastTick_ >= std::chrono::seconds(1)) {
            lastTick_ = Clock::now();
            watch_.tick();
        }
    }
    void reap() {
        if (::waitpid(pid_, &status_, WNOHANG) != pid_) {
            return;
        }
        reaped_ = true;
        gChild = 0;
        // What is still in the pipes is read to its end; a program of the program's that keeps
        // them open does not hold this one up.
        for (Fd* fd : {&out_, &err_}) {
            if (*fd) {
                ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
            }
        }
    }
    void keepDeadline() {
        if (watch_.deadlineSeconds > 0 && !ended_.deadline && Clock::now() >= deadline_) {
            ended_.deadline = true;
            kill();
        }
    }
    void kill() {
        if (gChild > 0) {
            ::kill(pid_, SIGKILL);
        }
    }
    // How long a poll may wait: not past the deadline, nor past the next tick.
    int waitMs(bool watchEnd) const {
        int wait = reaped_ ? 0 : (watchEnd ? 1000 : 50);
        const auto until = [&wait](Clock::time_point at) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
            wait = static_cast<int>(std::clamp<long long>(left + 1, 0, wait));
        };
        if (!reaped_ && watch_.deadlineSeconds > 0 && !ended_.deadline) {
            until(deadline_);
        }
        if (!reaped_ && watch_.tick) {
            until(lastTick_ + std::chrono::seconds(1));
        }
        return wait;
    }
    // Reads what a pipe has and passes it on; a pipe at its end, or empty once the program has
    // ended, is closed.
    void take(const pollfd& polled) {
        Fd& fd = polled.fd == out_.get() ? out_ : err_;
        if ((polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            if (reaped_) {
                fd.reset();  // nothing more is waiting in it: what the program left has been read
            }
            return;
        }
        const ssize_t got = ::read(fd.get(), buf_, sizeof buf_);
        if (got < 0 && errno == EINTR) {
            return;
        }
        if (got <= 0) {
            fd.reset();
            return;
        }
        const std::string_view bytes(buf_, static_cast<size_t>(got));
        if (&fd == &err_) {
            watch_.errors(bytes);
        } else if (!ended_.stopped && !watch_.output(bytes)) {
            ended_.stopped = true;
            kill();
            fd.reset();
        }
    }
    static int statusOf(int status) {
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
    }

    const pid_t pid_;
    Fd& out_;
    Fd& err_;
    const Watch& watch_;
    Ended& ended_;
    const Fd exited_;
    const Clock::time_point deadline_;
    Clock::time_point lastTick_;
    bool reaped_ = false;
    int status_ = 0;
    char buf_[65536];
};

Ended runWatched(const std::string& program, const std::vector<std::string>& args, int folder,
                 const std::vector<int>& keep, const Watch& watch) {
    guardSignals();
    host::Program p;
    p.path = program;
    p.args.push_back(fs::path(program).filename().string());
    p.args.insert(p.args.end(), args.begin(), args.end());
    p.cwdFolder = folder;
    p.keep = keep;
    p.newSession = true;
    const Fd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    p.in = nothing.get();
    if (watch.cLocale) {
        p.env = cLocaleEnvironment();
    }
    Pipe out, err;
    Ended ended;
    if ((watch.output && !out.open()) || (watch.errors && !err.open())) {
        say(p.args[0].c_str(), "cannot start " + program + ": " + errorText(errno));
        ended.status = 127;
        return ended;
    }
    p.out = out.write.get();
    p.err = err.write.get();
    const host::Result<pid_t> started = startGuarded(p, watch);
    out.write.reset();
    err.write.reset();
    if (!started) {
        if (gEndSignal == 0) {
            say(p.args[0].c_str(), "cannot start " + program + ": " + errorText(started.error()));
        }
        ended.status = 127;
        ended.signal = static_cast<int>(gEndSignal);
        return ended;
    }
    ended.status = ProgramWatch(*started, out, err, watch, ended).run();
    gChild = 0;
    ended.signal = static_cast<int>(gEndSignal);
    if (ended.signal != 0) {
        ended.status = 128 + ended.signal;
    }
    return ended;
}

}  // namespace

// Ends this process by the signal itself, so that its parent sees a death by signal and not an
// ordinary exit. Streams are flushed first because such a death skips that, and the handler and
// mask are undone so the signal takes effect.
void endBy(int signal) {
    std::fflush(nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

std::string printable(std::string_view bytes) {
    return dos::printable(bytes);
}

void LastLines::push(std::string line) {
    done_.push_back(std::move(line));
    if (done_.size() > max_) {
        done_.erase(done_.begin());
    }
}

// Pieces may break anywhere, even between CR and LF, so the unfinished line is kept in open_ until
// the next call. A progress display such as "10%", CR, "20%", LF leaves just "20%".
void LastLines::feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            if (!open_.empty() && open_.back() == '\r') {
                open_.pop_back();
            }
            push(std::move(open_));
            // A moved-from string has no promised content, so it is emptied explicitly.
            open_.clear();
        } else if (!open_.empty() && open_.back() == '\r') {
            // A CR not followed by LF: what comes next writes over the line, as on the screen.
            open_.assign(1, c);
        } else if (open_.size() < width_ || c == '\r') {
            // Characters beyond the width are dropped, but a CR is still taken in, or an overlong
            // line could not be overwritten.
            open_ += c;
        }
    }
}

void LastLines::add(std::string_view line) {
    // An unfinished line is closed first, so that the added one comes after it.
    if (!open_.empty()) {
        feed("\n");
    }
    push(std::string(line.substr(0, width_)));
}

std::vector<std::string> LastLines::lines() const {
    std::vector<std::string> out;
    for (const std::string& l : done_) {
        out.push_back(printable(l));
    }
    // A copy is trimmed, as the line may still be continued by a later feed.
    std::string open = open_;
    if (!open.empty() && open.back() == '\r') {
        open.pop_back();
    }
    if (!open.empty()) {
        out.push_back(printable(open));
        // The unfinished line counts towards the maximum and pushes out the oldest.
        if (out.size() > max_) {
            out.erase(out.begin());
        }
    }
    return out;
}

WorkFolder::WorkFolder(int parent) : parent_(::fcntl(parent, F_DUPFD_CLOEXEC, 0)) {
    if (!parent_) {
        error_ = errorText(errno);
        return;
    }
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = randomName();
        if (::mkdirat(parent_.get(), name.c_str(), 0700) == 0) {
            name_ = std::move(name);
            fd_ = Fd(::openat(parent_.get(), name_.c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            lock_ = Fd(::openat(parent_.get(), name_.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (lock_) {
                ::flock(lock_.get(), LOCK_EX | LOCK_NB);
            }
            if (!fd_) {
                error_ = errorText(errno);
                remove();
            }
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    error_ = errorText(errno);
}

WorkFolder::~WorkFolder() {
    remove();
}

// May be called more than once: the cleared name keeps the destructor from removing a second time.
void WorkFolder::remove() {
    if (!name_.empty()) {
        host::removeTree(parent_.get(), name_);
        name_.clear();
    }
    fd_.reset();
}

// Walks down from base and returns a handle on the last folder, or sets error. With no components
// the result is a duplicate of base.
std::optional<Fd> folderWithin(int base, const std::vector<std::string>& components, bool create,
                               std::string& error) {
    Fd cur(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (!cur) {
        error = errorText(errno);
        return std::nullopt;
    }
    for (const std::string& comp : components) {
        // Each component must be a single name, so the walk can go down but not up or across
        // several levels at once.
        if (comp.empty() || comp == "." || comp == ".." || comp.find('/') != std::string::npos) {
            error = "\"" + comp + "\" is no folder name";
            return std::nullopt;
        }
        const std::vector<std::string> variants = host::caseVariants(cur.get(), comp);
        if (variants.empty()) {
            if (!create) {
                error = "folder " + comp + " does not exist";
                return std::nullopt;
            }
            // EEXIST is accepted because the folder may have appeared since the lookup; what
            // stands there is checked below.
            if (::mkdirat(cur.get(), comp.c_str(), 0777) != 0 && errno != EEXIST) {
                error = "cannot create folder " + comp + ": " + errorText(errno);
                return std::nullopt;
            }
        }
        const std::string& shown = variants.empty() ? comp : variants.front();
        // Opened with O_NOFOLLOW and checked on the handle: what is entered is what was looked at.
        Fd next(::openat(cur.get(), shown.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!next || ::fstat(next.get(), &st) != 0) {
            error = "cannot enter " + shown + ": " + errorText(errno);
            return std::nullopt;
        }
        // O_PATH with O_NOFOLLOW opens the link itself instead of failing, so the link shows up
        // here.
        if (S_ISLNK(st.st_mode)) {
            error = shown + " is a link; it is not followed";
            return std::nullopt;
        }
        if (!S_ISDIR(st.st_mode)) {
            error = shown + " is a file, not a folder";
            return std::nullopt;
        }
        cur = std::move(next);
    }
    return cur;
}

std::string placeFile(const Place& made, int folder, std::string_view name) {
    const std::vector<std::string> variants = host::caseVariants(folder, name);
    for (const std::string& v : variants) {
        auto at = host::placeIn(folder, v);
        if (!at) {
            return "cannot write " + v + ": " + errorText(errno);
        }
        switch (host::writeTarget(*at)) {
            case host::WriteTarget::Folder:
                return "a folder named " + v + " is in the way";
            case host::WriteTarget::ReadOnly:
                return v + " is read-only (Access denied)";
            case host::WriteTarget::Device:
            case host::WriteTarget::Other:
                return v + " is a pipe or device, not a file; it was left alone";
            case host::WriteTarget::New:
            case host::WriteTarget::File:
                break;
        }
        // The running interpreter and the program's own executables are never replaced, as COPY
        // replaces none of them.
        if (dos::isProgramInUse(*at)) {
            return v + " is a program in use; not replaced";
        }
    }
    auto target = host::placeIn(folder, variants.empty() ? name : std::string_view(variants[0]));
    if (!target || !host::renameOver(made, *target)) {
        return "cannot write " + (variants.empty() ? std::string(name) : variants[0]) + ": " +
               errorText(errno);
    }
    for (size_t i = 1; i < variants.size(); ++i) {
        if (auto twin = host::placeIn(folder, variants[i])) {
            host::removeFile(*twin);
        }
    }
    return {};
}

}  // namespace adapter
