// The drives held as folder handles, and the walk beneath them (see beneath.h).
#include "host/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dos/settings.h"

namespace dos::host {

namespace {

// Links followed in one open, as the kernel allows.
constexpr int kMaxLinks = 40;

// 0: not known yet, 1: openat2 works, -1: it does not (ENOSYS, or EPERM from a filter).
// Shared by every thread that opens a name (the scanner's workers do): atomic, so that learning
// it is no data race.
std::atomic<int> gOpenat2{0};

int openat2Call(int base, const char* path, int flags, mode_t mode, unsigned long long resolve) {
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, base, path, &how, sizeof how));
}

// The walk made by hand: each component opened with O_NOFOLLOW relative to the folder before it;
// a link is read and its target walked in turn, from the folder it lies in (or from `base` for a
// target that names the drive's own folder absolutely), and refused when it would climb out.
int walkBeneath(int base, const fs::path& rel, int flags, mode_t mode, unsigned resolve,
                const fs::path& baseHost) {
    std::vector<std::string> todo;  // components still to walk, last first
    for (const auto& c : rel) {
        const std::string s = c.string();
        if (!s.empty() && s != "/") {
            todo.push_back(s);
        }
    }
    std::reverse(todo.begin(), todo.end());
    std::vector<Fd> stack;  // the folders entered below `base`
    auto top = [&] { return stack.empty() ? base : stack.back().get(); };
    struct stat baseSt {};
    if (::fstat(base, &baseSt) != 0) {
        return -1;
    }
    int links = 0;
    while (!todo.empty()) {
        std::string comp = std::move(todo.back());
        todo.pop_back();
        if (comp == ".") {
            continue;
        }
        if (comp == "..") {
            if (stack.empty()) {
                errno = EXDEV;
                return -1;
            }
            stack.pop_back();
            continue;
        }
        const bool last = todo.empty();
        if (last) {
            struct stat own {};
            const bool link = ::fstatat(top(), comp.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(own.st_mode);
            if (!link || (resolve & kNoFollowLast)) {
                int f = ::openat(top(), comp.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
                if (f >= 0 && (resolve & kNoXdev)) {
                    struct stat st {};
                    if (::fstat(f, &st) != 0 || st.st_dev != baseSt.st_dev) {
                        ::close(f);
                        errno = EXDEV;
                        return -1;
                    }
                }
                return f;
            }
        }
        // A folder on the way, or a link at the end.
        Fd next(::openat(top(), comp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return -1;
        }
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) {
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return -1;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
            if (n < 0) {
                return -1;
            }
            target.resize(static_cast<size_t>(n));
            fs::path t(target);
            if (t.is_absolute()) {
                auto inside = baseHost.empty() ? std::nullopt
                                               : relativeWithin(t.lexically_normal(), baseHost);
                if (!inside) {
                    errno = EXDEV;
                    return -1;
                }
                stack.clear();
                t = *inside;
            }
            std::vector<std::string> more;
            for (const auto& c : t) {
                const std::string s = c.string();
                if (!s.empty() && s != "/") {
                    more.push_back(s);
                }
            }
            for (auto it = more.rbegin(); it != more.rend(); ++it) {
                todo.push_back(*it);
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if ((resolve & kNoXdev) && st.st_dev != baseSt.st_dev) {
            errno = EXDEV;
            return -1;
        }
        stack.push_back(std::move(next));
    }
    // Nothing left: the folder reached is what is opened (the base itself for an empty name).
    return ::openat(top(), ".", (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
}

}  // namespace

Fd rootFolderOf(const Resolved& r) {
    if (r.root.empty() || r.drive == 0) {
        errno = ENOENT;
        return Fd();
    }
    return driveFolder(r.drive);
}

Fd openBeneath(int base, const fs::path& rel, int flags, mode_t mode, unsigned resolve) {
    fs::path name = rel.empty() ? fs::path(".") : rel;
    if (name.is_absolute()) {
        errno = EXDEV;
        return Fd();
    }
    flags |= O_CLOEXEC;
    if (gOpenat2 >= 0) {
        unsigned long long how = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        if (resolve & kNoXdev) {
            how |= RESOLVE_NO_XDEV;
        }
        // The kernel answers EAGAIN when a rename or a mount anywhere on the machine raced with a
        // `..` on the way (a link to ../B/FILE, say): it cannot promise the name stayed beneath.
        // The open is made again; if the machine keeps renaming, the walk by hand takes over,
        // which keeps every step beneath all the same.
        int f = -1;
        for (int tries = 0; tries < 64; ++tries) {
            f = openat2Call(base, name.c_str(),
                            flags | ((resolve & kNoFollowLast) ? O_NOFOLLOW : 0), mode, how);
            if (f >= 0 || errno != EAGAIN) {
                break;
            }
        }
        if (f >= 0) {
            gOpenat2 = 1;
            return Fd(f);
        }
        if (errno == EAGAIN) {
            // Taken over by the walk by hand below.
        } else if (errno == ENOSYS || (errno == EPERM && gOpenat2 == 0)) {
            gOpenat2 = -1;
        } else if (errno == EXDEV && !(resolve & kNoXdev)) {
            // An absolute link that names a place on the same drive: the walk by hand follows
            // it from the drive's folder (the kernel refuses every absolute link beneath).
        } else {
            return Fd();
        }
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", base);
    std::error_code ec;
    const fs::path baseHost = fs::read_symlink(self, ec);
    return Fd(walkBeneath(base, name, flags, mode, resolve, ec ? fs::path() : baseHost));
}

void useHandWalk(bool on) {
    gOpenat2 = on ? -1 : 0;
}

}  // namespace dos::host
