// The shared part of the adapters (see adapter.h): settings, DOS messages, starting the system's
// program, and the work folder from which results are renamed into place.
#include "tools/adapter/adapter.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "dos/settings.h"

extern char** environ;

namespace adapter {

namespace {

// The running program, for the handler that ends it with this process, and the signal that
// asked for the end.
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gEndSignal = 0;

// SIGTERM in any case: some programs (wget) take a hang-up as an order to go on in the background.
void passOn(int signal) {
    const int saved = errno;
    gEndSignal = signal;
    if (gChild > 0) {
        ::kill(static_cast<pid_t>(gChild), SIGTERM);
    }
    errno = saved;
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

std::string lookupMessage(dos::Lookup status, std::string_view dosName) {
    const dos::DosPathParts parts = dos::splitDosPath(dosName);
    switch (status) {
        case dos::Lookup::NotReady:
            return std::string("Not ready reading drive ") + parts.drive;
        case dos::Lookup::BadDrive:
            return "Invalid drive specification";
        case dos::Lookup::NoPath:
            return "Path not found - " + std::string(dosName);
        case dos::Lookup::BadName:
            return "Invalid file name - " + std::string(dosName);
        case dos::Lookup::NotFound:
        case dos::Lookup::Found:
            break;
    }
    return "File not found - " + std::string(dosName);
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

Ended runProgram(const std::string& program, const std::vector<std::string>& args,
                 const fs::path& cwd) {
    std::vector<std::string> all;
    all.push_back(fs::path(program).filename().string());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // Made before the fork: the child only makes system calls.
    const std::string cannotStart = all[0] + ": cannot start " + program + "\n";

    // As a shell does while a command runs: the keyboard's signals are for the program. A hang-up
    // or an order to end is passed on to it, and this process ends after it, tidily.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction pass = {};
    pass.sa_handler = passOn;
    sigemptyset(&pass.sa_mask);
    pass.sa_flags = SA_RESTART;
    struct sigaction oldInt = {};
    struct sigaction oldQuit = {};
    struct sigaction oldHup = {};
    struct sigaction oldTerm = {};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    sigaction(SIGHUP, &pass, &oldHup);
    sigaction(SIGTERM, &pass, &oldTerm);

    Ended ended;
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
            sigaction(sig, &dfl, nullptr);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        ::execve(program.c_str(), argv.data(), environ);
        [[maybe_unused]] const ssize_t n = ::write(2, cannotStart.data(), cannotStart.size());
        ::_exit(127);
    }
    if (pid > 0) {
        gChild = pid;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        gChild = 0;
        if (r == pid && WIFEXITED(status)) {
            ended.status = WEXITSTATUS(status);
        } else if (r == pid && WIFSIGNALED(status)) {
            ended.signal = WTERMSIG(status);
            ended.status = 128 + ended.signal;
        }
        if (gEndSignal != 0) {
            ended.signal = gEndSignal;
            ended.status = 128 + ended.signal;
        }
    } else {
        ended.status = 127;
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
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

WorkFolder::WorkFolder(const fs::path& parent) {
    std::string pattern = (parent / ".zentis-work-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = std::strerror(errno);
        return;
    }
    path_ = pattern;
}

WorkFolder::~WorkFolder() {
    remove();
}

void WorkFolder::remove() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        path_.clear();
    }
}

std::vector<fs::path> caseVariants(const fs::path& folder, std::string_view name) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string entryName = entry.path().filename().string();
        if (entryName == name) {
            found.insert(found.begin(), entry.path());
        } else if (dos::sameName(entryName, name)) {
            found.push_back(entry.path());
        }
    }
    const bool exact = !found.empty() && found.front().filename() == name;
    std::sort(found.begin() + (exact ? 1 : 0), found.end());
    return found;
}

std::optional<fs::path> folderWithin(const fs::path& base,
                                     const std::vector<std::string>& components, bool create,
                                     std::string& error) {
    fs::path cur = base;
    for (const std::string& comp : components) {
        if (comp.empty() || comp == "." || comp == ".." || comp.find('/') != std::string::npos) {
            error = "\"" + comp + "\" is no folder name";
            return std::nullopt;
        }
        const std::vector<fs::path> variants = caseVariants(cur, comp);
        std::error_code ec;
        if (variants.empty()) {
            if (!create) {
                error = "folder " + comp + " does not exist";
                return std::nullopt;
            }
            const fs::path made = cur / comp;
            if (!fs::create_directory(made, ec) || ec) {
                error = "cannot create folder " + comp + ": " + ec.message();
                return std::nullopt;
            }
            cur = made;
            continue;
        }
        const fs::file_status st = fs::symlink_status(variants.front(), ec);
        const std::string shown = variants.front().filename().string();
        if (fs::is_symlink(st)) {
            error = shown + " is a link; it is not followed";
            return std::nullopt;
        }
        if (!fs::is_directory(st)) {
            error = shown + " is a file, not a folder";
            return std::nullopt;
        }
        cur = variants.front();
    }
    return cur;
}

std::string placeFile(const fs::path& made, const fs::path& folder, std::string_view name) {
    const std::vector<fs::path> variants = caseVariants(folder, name);
    std::error_code ec;
    for (const fs::path& v : variants) {
        const fs::file_status st = fs::symlink_status(v, ec);
        if (fs::is_directory(st)) {
            return "a folder named " + v.filename().string() + " is in the way";
        }
        // The DOS read-only attribute: the owner may not write the file.
        if (fs::is_regular_file(st) &&
            (st.permissions() & fs::perms::owner_write) == fs::perms::none) {
            return v.filename().string() + " is read-only (Access denied)";
        }
    }
    const fs::path target = variants.empty() ? folder / std::string(name) : variants.front();
    fs::rename(made, target, ec);
    if (ec) {
        return "cannot write " + target.filename().string() + ": " + ec.message();
    }
    for (size_t i = 1; i < variants.size(); ++i) {
        fs::remove(variants[i], ec);
    }
    return {};
}

}  // namespace adapter
