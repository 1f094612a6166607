// Deleting and moving infected files (see actions.h).
#include "tools/scanpm/actions.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "dos/names.h"
#include "dos/work_names.h"
#include "host/entries.h"
#include "host/fd.h"
#include "tools/scanpm/leftovers.h"

namespace scanpm {

using dos::host::Fd;
using dos::host::Place;

namespace {

std::string why(int err) {
    return std::strerror(err);
}

// The random part of a private name (leftovers.h gives the rest).
using dos::worknames::randomPart;

// A private name held by this process while its file is aside: the walk of this scan never takes
// it for a leftover of an earlier one.
class HeldName {
  public:
    explicit HeldName(std::string name = {}) : name_(std::move(name)) {
        if (!name_.empty()) {
            holdAside(name_);
        }
    }
    ~HeldName() {
        if (!name_.empty()) {
            releaseAside(name_);
        }
    }
    HeldName(const HeldName&) = delete;
    HeldName& operator=(const HeldName&) = delete;

  private:
    std::string name_;
};

// An entry renamed to a private name in its own folder, where nothing else will touch it.
struct Aside {
    std::string name;   // the private name; empty when the entry was not taken aside
    std::string error;  // why not
    struct stat st {};
};

// Puts an entry taken aside back under its own name; the error text when it cannot be.
std::string putBack(const Place& at, const std::string& priv) {
    if (::renameat2(at.folder.get(), priv.c_str(), at.folder.get(), at.name.c_str(),
                    RENAME_NOREPLACE) == 0) {
        return {};
    }
    return "; it is kept as " + priv + " (" + why(errno) + ")";
}

// Takes the entry aside and makes sure it is the file scanned; anything else goes back. The
// private name carries the scanned file's inode and the entry's name, so that a scan stopped by
// force before it is done leaves what the next scan needs to put the file back (leftovers.h);
// `hold` keeps the name this process's own until the caller is done with it.
Aside takeAside(const Place& at, dev_t dev, ino_t ino, std::optional<HeldName>& hold) {
    Aside a;
    for (int tries = 0; tries < 100; ++tries) {
        std::string priv = asideName(at.name, ino, randomPart());
        hold.emplace(priv);
        if (::renameat2(at.folder.get(), at.name.c_str(), at.folder.get(), priv.c_str(),
                        RENAME_NOREPLACE) == 0) {
            a.name = std::move(priv);
            break;
        }
        hold.reset();
        if (errno != EEXIST) {
            a.error = why(errno);
            return a;
        }
    }
    if (a.name.empty()) {
        a.error = why(EEXIST);
        return a;
    }
    if (::fstatat(at.folder.get(), a.name.c_str(), &a.st, AT_SYMLINK_NOFOLLOW) != 0 ||
        a.st.st_dev != dev || a.st.st_ino != ino) {
        a.error = kChanged + putBack(at, a.name);
        a.name.clear();
        return a;
    }
    killPoint("aside");
    return a;
}

bool copyAll(int in, int out, std::string& error) {
    char buf[1 << 16];
    for (bool first = true;; first = false) {
        if (!first) {
            killPoint("copy");
        }
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = why(errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                error = why(w < 0 ? errno : ENOSPC);
                return false;
            }
            done += w;
        }
    }
}

}  // namespace

std::optional<std::string> numberedName(std::string_view name, unsigned long n) {
    if (n == 0) {
        return std::string(name);
    }
    const std::string suffix = "~" + std::to_string(n);
    if (suffix.size() > 8) {
        return std::nullopt;
    }
    const size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string_view::npos && dot > 0;
    std::string_view base = hasExt ? name.substr(0, dot) : name;
    const std::string_view ext = hasExt ? name.substr(dot) : std::string_view();
    size_t keep = std::min(base.size(), 8 - suffix.size());
    // Cut on a character boundary: never inside a UTF-8 sequence.
    while (keep > 0 && keep < base.size() &&
           (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    return std::string(base.substr(0, keep)) + suffix + std::string(ext);
}

std::optional<std::string> deleteInfected(const Place& at, dev_t dev, ino_t ino) {
    std::optional<HeldName> hold;
    const Aside a = takeAside(at, dev, ino, hold);
    if (a.name.empty()) {
        return a.error;
    }
    if (::unlinkat(at.folder.get(), a.name.c_str(), 0) != 0) {
        const int err = errno;
        return why(err) + putBack(at, a.name);
    }
    return std::nullopt;
}

MoveFolder::MoveFolder(Fd folder) : folder_(std::move(folder)) {
    leftovers_ = removeUnfinishedCopies(folder_.get());
    struct stat st {};
    if (::fstat(folder_.get(), &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    for (const auto& n : dos::host::listNames(folder_.get())) {
        taken_.insert(dos::upper(n));
    }
}

std::optional<std::string> MoveFolder::freeName(const std::string& name) {
    const std::string key = dos::upper(name);
    unsigned long& n = next_[key];
    for (;; ++n) {
        auto candidate = numberedName(name, n);
        if (!candidate) {
            return std::nullopt;
        }
        if (taken_.insert(dos::upper(*candidate)).second) {
            ++n;
            return candidate;
        }
    }
}

// On the same file system: a rename of the entry taken aside as `aside` that refuses to replace
// anything, under the first free name. False when the folder lies on another file system.
bool MoveFolder::renameIn(const Place& from, const std::string& aside, MoveResult& r) {
    while (true) {
        const auto name = freeName(from.name);
        if (!name) {
            r.error = "no free name in the folder" + putBack(from, aside);
            return true;
        }
        if (::renameat2(from.folder.get(), aside.c_str(), folder_.get(), name->c_str(),
                        RENAME_NOREPLACE) == 0) {
            r.name = *name;
            return true;
        }
        if (errno == EEXIST) {
            continue;  // made since the folder was read: the name stays taken
        }
        if (errno != EXDEV) {
            const int err = errno;
            r.error = why(err) + putBack(from, aside);
            return true;
        }
        taken_.erase(dos::upper(*name));
        --next_[dos::upper(from.name)];
        return false;
    }
}

// A full, synced copy of `in` (whose status is `st`) with its mode (less the set-id bits), owner
// where this process may keep it, and times, under a private name in the folder: that name, or
// empty and `error`. A copy that fails half way is removed.
std::string MoveFolder::copyIn(int in, const struct stat& st, std::string& error) {
    std::string temp;
    Fd out;
    for (int tries = 0; tries < 100 && !out; ++tries) {
        const std::string name = copyName(st, randomPart());
        out = Fd(::openat(folder_.get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out) {
            temp = name;  // made here, so it may be removed again
            // Exactly the mode an unfinished copy is known by, whatever the umask.
            ::fchmod(out.get(), 0600);
        } else if (errno != EEXIST) {
            break;
        }
    }
    bool ok = static_cast<bool>(out);
    if (!ok) {
        error = why(errno);
    }
    if (ok) {
        ok = copyAll(in, out.get(), error);
    }
    if (ok) {
        (void)::fchown(out.get(), st.st_uid, st.st_gid);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out.get(), st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) !=
                0 ||
            ::futimens(out.get(), times) != 0 || ::fsync(out.get()) != 0) {
            ok = false;
            error = why(errno);
        }
    }
    if (out && ::close(out.release()) != 0 && ok) {
        ok = false;
        error = why(errno);
    }
    if (!ok && !temp.empty()) {
        ::unlinkat(folder_.get(), temp.c_str(), 0);
        temp.clear();
    }
    return temp;
}

// The complete copy `temp` renamed to the first free name for `name`, into `r`; false and
// `error` when it cannot be.
bool MoveFolder::nameCopy(const std::string& temp, const std::string& name, MoveResult& r,
                          std::string& error) {
    while (true) {
        const auto free = freeName(name);
        if (!free) {
            error = "no free name in the folder";
            return false;
        }
        if (::renameat2(folder_.get(), temp.c_str(), folder_.get(), free->c_str(),
                        RENAME_NOREPLACE) == 0) {
            r.name = *free;
            return true;
        }
        if (errno != EEXIST) {
            error = why(errno);
            return false;
        }
    }
}

MoveResult MoveFolder::move(const Place& from, dev_t dev, ino_t ino) {
    MoveResult r;
    struct stat own {};
    if (::fstat(from.folder.get(), &own) == 0 && own.st_dev == dev_ && own.st_ino == ino_) {
        r.error = "it lies in that folder already";
        return r;
    }
    std::optional<HeldName> hold;
    const Aside a = takeAside(from, dev, ino, hold);
    if (a.name.empty()) {
        r.error = a.error;
        return r;
    }
    if (renameIn(from, a.name, r)) {
        return r;
    }
    // Across file systems: a full, synced copy under a private name, renamed in under a free
    // name, then the original removed. Until the copy is complete the original is untouched.
    Fd in(::openat(from.folder.get(), a.name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || st.st_dev != dev || st.st_ino != ino) {
        r.error = std::string(!in ? why(errno) : kChanged) + putBack(from, a.name);
        return r;
    }
    std::string error;
    const std::string temp = copyIn(in.get(), st, error);
    if (temp.empty() || !nameCopy(temp, from.name, r, error)) {
        if (!temp.empty()) {
            ::unlinkat(folder_.get(), temp.c_str(), 0);
        }
        r.error = "cannot be copied into the folder (" + error + ")" + putBack(from, a.name);
        return r;
    }
    if (::unlinkat(from.folder.get(), a.name.c_str(), 0) != 0) {
        const int err = errno;
        r.error = "copied as " + r.name + ", but the original cannot be removed (" + why(err) +
                  ")" + putBack(from, a.name);
        r.name.clear();
    }
    return r;
}

}  // namespace scanpm
