// The shared part of the adapters (see adapter.h): settings, messages, starting the system's
// program, and the work folder from which results are renamed into place.
#include "tools/adapter/adapter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "dos/settings.h"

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
    const int saved = errno;
    gEndSignal = signal;
    if (gChild > 0) {
        const bool keyboard = signal == SIGINT || signal == SIGQUIT;
        ::kill(static_cast<pid_t>(gChild), keyboard ? signal : SIGTERM);
    }
    errno = saved;
}

std::string randomName() {
    std::random_device device;
    std::mt19937_64 gen(device());
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s = ".zentis-work-";
    for (int i = 0; i < 8; ++i) {
        s += kLetters[gen() % (sizeof kLetters - 1)];
    }
    return s;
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

void say(const char* program, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    std::fflush(stderr);
}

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

Ended runProgram(const std::string& program, const std::vector<std::string>& args, int folder,
                 const std::vector<int>& keep) {
    host::Program p;
    p.path = program;
    p.args.push_back(fs::path(program).filename().string());
    p.args.insert(p.args.end(), args.begin(), args.end());
    p.cwdFolder = folder;
    p.keep = keep;
    p.newSession = true;
    const Fd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    p.in = nothing.get();

    // As a shell does while a command runs, this process stays for the program's end: what the
    // keyboard or a hang-up asks of it is passed on, and it ends after the program, tidily.
    struct sigaction pass = {};
    pass.sa_handler = passOn;
    sigemptyset(&pass.sa_mask);
    pass.sa_flags = SA_RESTART;
    struct sigaction old[4] = {};
    const int caught[4] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
    // Blocked while the program starts, so a signal that comes meanwhile finds its pid known.
    sigset_t block, before;
    sigemptyset(&block);
    for (int i = 0; i < 4; ++i) {
        sigaction(caught[i], &pass, &old[i]);
        sigaddset(&block, caught[i]);
    }
    sigprocmask(SIG_BLOCK, &block, &before);

    Ended ended;
    const pid_t pid = host::start(p);
    if (pid < 0) {
        say(p.args[0].c_str(), "cannot start " + program + ": " + errorText(errno));
        ended.status = 127;
    } else {
        gChild = pid;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid > 0) {
        ended.status = host::wait(pid);
        gChild = 0;
        if (ended.status > 128) {
            ended.signal = ended.status - 128;
        }
    }
    if (gEndSignal != 0) {
        ended.signal = gEndSignal;
        ended.status = 128 + ended.signal;
    }
    for (int i = 0; i < 4; ++i) {
        sigaction(caught[i], &old[i], nullptr);
    }
    return ended;
}

void endBy(int signal) {
    std::fflush(nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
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

void WorkFolder::remove() {
    if (!name_.empty()) {
        host::removeTree(parent_.get(), name_);
        name_.clear();
    }
    fd_.reset();
}

std::optional<Fd> folderWithin(int base, const std::vector<std::string>& components, bool create,
                               std::string& error) {
    Fd cur(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (!cur) {
        error = errorText(errno);
        return std::nullopt;
    }
    for (const std::string& comp : components) {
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
