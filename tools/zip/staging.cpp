// The folder a run of zip packs from (see staging.h).
#include "tools/zip/staging.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zipadapter {

namespace host = dos::host;
using host::Fd;

namespace {

// The loop runs one step past the end so that the last component is flushed like the others. Empty
// components vanish: "SUB//X.DAT" gives SUB and X.DAT. "." and ".." are kept for the callers to
// deal with.
std::vector<std::string> componentsOf(const std::string& stored) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= stored.size(); ++i) {
        if (i == stored.size() || stored[i] == '/') {
            if (i > start) {
                parts.push_back(stored.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

Staging::Staging(int work, std::string name, int firstHandle)
    : work_(::fcntl(work, F_DUPFD_CLOEXEC, 0)), name_(std::move(name)), firstHandle_(firstHandle) {
    if (!work_ || ::mkdirat(work_.get(), name_.c_str(), 0700) != 0) {
        error_ = std::strerror(errno);
        // An empty name tells the destructor to remove nothing; otherwise a folder that already
        // existed under this name, and so was not made here, would be deleted.
        name_.clear();
        return;
    }
    folder_ =
        Fd(::openat(work_.get(), name_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The name stays set here, because the folder was made and the destructor still has to remove
    // it.
    if (!folder_) {
        error_ = std::strerror(errno);
    }
}

Staging::~Staging() {
    folder_.reset();
    files_.clear();
    if (!name_.empty()) {
        host::removeTree(work_.get(), name_);
    }
}

// Walks down one component at a time from a duplicate of the staging handle, so replacing `cur`
// never closes `folder_` itself.
Fd Staging::folderFor(const std::vector<std::string>& parts, std::string& error) {
    Fd cur(::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
    for (const std::string& part : parts) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            error = "its name leads out of the folder";
            return Fd();
        }
        // EEXIST is normal: SUB is already there when SUB/B.DAT follows SUB/A.DAT.
        if (::mkdirat(cur.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::strerror(errno);
            return Fd();
        }
        // If the existing name is a file's link, O_NOFOLLOW with O_DIRECTORY makes the open fail
        // instead of following it.
        cur = Fd(::openat(cur.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!cur) {
            error = std::strerror(errno);
            return Fd();
        }
    }
    return cur;
}

std::string Staging::add(const std::string& stored, const dos::Resolved& file) {
    std::vector<std::string> parts = componentsOf(stored);
    while (!parts.empty() && parts.front() == ".") {
        parts.erase(parts.begin());
    }
    if (parts.empty()) {
        return "it has no name to be stored under";
    }
    const std::string last = parts.back();
    parts.pop_back();
    std::string error;
    const Fd folder = folderFor(parts, error);
    if (!folder) {
        return error;
    }
    struct stat st {};
    Fd held = host::openToRead(file, st);
    if (!held) {
        return errno == EXDEV || errno == ELOOP ? "it is a link that leads out of the drive"
                                                : std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder is stored as a folder entry (without -r zip takes nothing below it).
        if (::mkdirat(folder.get(), last.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::strerror(errno);
        }
        names_.push_back(stored);
        // Keeps `ids_` in step with `names_`. `files_` does not grow, so a folder uses up no
        // handle number.
        ids_.emplace_back(0, 0);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        return "it is not a file";
    }
    // With firstHandle_ 10 and two files held, the next link points to /proc/self/fd/12, however
    // many folders were added between.
    const int number = firstHandle_ + static_cast<int>(files_.size());
    const std::string target = "/proc/self/fd/" + std::to_string(number);
    if (::symlinkat(target.c_str(), folder.get(), last.c_str()) != 0) {
        return errno == EEXIST ? "it is named twice" : std::strerror(errno);
    }
    // The lists grow only once the link exists, so a refused file leaves no gap in the handle
    // numbers.
    files_.push_back(std::move(held));
    names_.push_back(stored);
    ids_.emplace_back(st.st_dev, st.st_ino);
    return {};
}

// The descriptors stay owned by `files_` and are closed with this object.
std::vector<int> Staging::handles() const {
    std::vector<int> out;
    for (const Fd& f : files_) {
        out.push_back(f.get());
    }
    return out;
}

}  // namespace zipadapter
