// The one way the tests make a temporary folder: a fresh, empty folder under the system's
// temporary folder (or another parent), known by its canonical path, and removed with all it
// holds when its owner goes, even where a test took the permissions away from something inside.
// Header-only, so that every test program and fuzz target can use it without a library.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zentis::testing {

// Makes a new folder in `parent` named `prefix` and six random characters; returns its canonical
// path (the temporary folder may be reached through a link). Throws when it cannot.
inline std::filesystem::path makeTempDir(
    std::string_view prefix = "zentis-test",
    const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder in " + parent.string());
    }
    return std::filesystem::canonical(pattern);
}

// The processes (other than this one and those in `except`) whose current folder is `dir` or lies
// in it.
inline std::vector<pid_t> processesWorkingIn(const std::filesystem::path& dir,
                                             const std::vector<pid_t>& except = {}) {
    namespace fs = std::filesystem;
    std::vector<pid_t> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        std::error_code linkError;
        const fs::path cwd = fs::read_symlink(it->path() / "cwd", linkError);
        const bool inside =
            std::mismatch(dir.begin(), dir.end(), cwd.begin(), cwd.end()).first == dir.end();
        if (!linkError && inside && pid != ::getpid() &&
            std::find(except.begin(), except.end(), pid) == except.end()) {
            found.push_back(pid);
        }
    }
    return found;
}

// Ends every process (but this one) that still works in `path`: what a test started and left
// behind, such as the children of a program the test killed, goes with the test's folder instead
// of running on for the rest of the test run.
inline void endProcessesIn(const std::filesystem::path& path) noexcept {
    try {
        for (const pid_t pid : processesWorkingIn(path)) {
            ::kill(pid, SIGKILL);
        }
    } catch (...) {
    }
}

// Removes `path` and all it holds, after ending the processes still working in it. Folders are
// made readable and writable by their owner first, so that one a test locked is removed too;
// links are not followed. Errors are ignored.
inline void removeTree(const std::filesystem::path& path) noexcept {
    namespace fs = std::filesystem;
    std::error_code ec;
    endProcessesIn(path);
    const auto unlock = [&ec](const fs::path& folder, auto& self) -> void {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                self(it->path(), self);
            }
        }
        ec.clear();
    };
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        unlock(path, unlock);
    }
    fs::remove_all(path, ec);
}

// Owns a folder made by makeTempDir for its lifetime.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "zentis-test",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path())
        : path_(makeTempDir(prefix, parent)) {}
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  private:
    std::filesystem::path path_;
};

}  // namespace zentis::testing
