// Replacing a file whole, and appending (see replace.h).
#include "host/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "dos/work_names.h"

namespace dos::host {

WriteTarget writeTarget(const Place& p, struct stat* found) {
    struct stat st {};
    if (!statEntry(p, st)) {
        return WriteTarget::New;
    }
    if (found != nullptr) {
        *found = st;
    }
    if (S_ISLNK(st.st_mode)) {
        return WriteTarget::File;  // a link is replaced itself
    }
    if (S_ISDIR(st.st_mode)) {
        return WriteTarget::Folder;
    }
    if (S_ISCHR(st.st_mode)) {
        return WriteTarget::Device;
    }
    if (!S_ISREG(st.st_mode)) {
        return WriteTarget::Other;
    }
    return readOnly(st) ? WriteTarget::ReadOnly : WriteTarget::File;
}

mode_t newFileMode(mode_t base) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return base & ~mask;
}

Replacement::Replacement(Place target, mode_t mode) : target_(std::move(target)) {
    if (!target_.valid()) {
        error_ = EINVAL;
        return;
    }
    for (int tries = 0; tries < 100; ++tries) {
        std::string temp = worknames::replacementName(target_.name);
        fd_ = ::openat(target_.folder.get(), temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temp_ = std::move(temp);
            ::fchmod(fd_, mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    error_ = errno;
}

Replacement::~Replacement() {
    abandon();
}

bool Replacement::write(std::string_view data) {
    while (fd_ >= 0 && !data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = errno;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return fd_ >= 0;
}

bool Replacement::commit() {
    if (fd_ < 0) {
        return false;
    }
    bool ok = ::fsync(fd_) == 0;
    if (!ok) {
        error_ = errno;
    }
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error_ = errno;
    }
    fd_ = -1;
    if (ok && ::renameat(target_.folder.get(), temp_.c_str(), target_.folder.get(),
                         target_.name.c_str()) != 0) {
        ok = false;
        error_ = errno;
    }
    if (!ok) {
        abandon();
        return false;
    }
    temp_.clear();
    return true;
}

void Replacement::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlinkat(target_.folder.get(), temp_.c_str(), 0);
        temp_.clear();
    }
}

Fd openAppend(const Place& p) {
    Fd f = openEntry(p, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY);
    if (!f) {
        return f;
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) {
        return Fd();
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return Fd();
    }
    if (st.st_nlink != 1) {
        errno = EMLINK;
        return Fd();
    }
    if (readOnly(st)) {
        errno = EACCES;
        return Fd();
    }
    ::fcntl(f.get(), F_SETFL, O_APPEND);
    return f;
}

bool copyInto(int from, Replacement& to) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!to.write(std::string_view(buf, static_cast<size_t>(n)))) {
            return false;
        }
    }
}

std::optional<std::uint64_t> freeSpace(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace dos::host
