// Entries of held folders (see entries.h).
#include "host/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/beneath.h"

namespace dos::host {

// Splits the path below the drive's root into a folder to hold and a last name: with root /d,
// /d/SUB/A.TXT gives the folder SUB and the name A.TXT. The entry itself need not exist, but its
// folder must.
std::optional<Place> placeOf(const Resolved& r) {
    if (r.status != Lookup::Found && r.status != Lookup::NotFound) {
        errno = ENOENT;
        return std::nullopt;
    }
    auto rel = relativeWithin(r.path.lexically_normal(), r.root);
    if (!rel) {
        errno = EXDEV;
        return std::nullopt;
    }
    if (rel->empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    const Fd root = rootFolderOf(r);
    if (!root) {
        return std::nullopt;
    }
    Place p;
    p.name = rel->filename().string();
    p.folder = openBeneath(root.get(), rel->parent_path(), O_PATH | O_DIRECTORY);
    if (!p.folder) {
        return std::nullopt;
    }
    return p;
}

std::optional<Place> placeIn(int folder, std::string_view name) {
    // A slash or ".." would let the name reach outside the held folder, and "." would stand for
    // the folder itself.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    Place p;
    // The Place owns a duplicate, so it stays usable after the caller closes `folder`.
    p.folder = Fd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!p.folder) {
        return std::nullopt;
    }
    p.name = std::string(name);
    return p;
}

// Unlike placeOf, an empty relative path is accepted here, so a drive's root can be opened.
Fd openResolved(const Resolved& r, int flags) {
    auto rel = relativeWithin(r.path.lexically_normal(), r.root);
    if (!rel) {
        errno = EXDEV;
        return Fd();
    }
    const Fd root = rootFolderOf(r);
    if (!root) {
        return Fd();
    }
    return openBeneath(root.get(), *rel, flags);
}

Fd openToRead(const Resolved& r, struct stat& st) {
    // Without O_NONBLOCK, opening a pipe that has no writer would wait; O_NOCTTY keeps a terminal
    // from becoming the process's controlling one.
    Fd fd = openResolved(r, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        return fd;
    }
    // The open handle is examined, not the name, so `st` describes what was really opened even if
    // the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        return Fd();
    }
    // Setting the status flags to 0 clears O_NONBLOCK and leaves the access mode alone. Anything
    // but a plain file stays non-blocking.
    if (S_ISREG(st.st_mode)) {
        ::fcntl(fd.get(), F_SETFL, 0);
    }
    return fd;
}

bool statEntry(const Place& p, struct stat& st) {
    return ::fstatat(p.folder.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Fd openEntry(const Place& p, int flags, mode_t mode) {
    return Fd(::openat(p.folder.get(), p.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool readOnly(const struct stat& st) {
    // Only the owner's write bit counts: 0444 is read-only, 0644 is not. A link's own mode says
    // nothing of its target, so links are left out.
    return !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

bool readOnly(const Place& p) {
    struct stat st {};
    return statEntry(p, st) && readOnly(st);
}

std::vector<std::string> listNames(int folder) {
    std::vector<std::string> names;
    // Opening "." anew gives a readable handle even when `folder` was opened with O_PATH, and a
    // read position of its own. A failure returns an empty list, which looks the same as an empty
    // folder.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(fd);
    // Until fdopendir succeeds the descriptor must be closed here; afterwards closedir closes it.
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") {
            names.emplace_back(n);
        }
    }
    ::closedir(dir);
    return names;
}

std::vector<std::string> caseVariants(int folder, std::string_view name) {
    std::vector<std::string> found;
    for (auto& n : listNames(folder)) {
        if (sameName(n, name)) {
            found.push_back(std::move(n));
        }
    }
    // Byte order after the exact spelling makes the result independent of the order readdir gives:
    // for "a.txt" the order is a.txt, A.TXT, A.txt.
    std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
        if ((a == name) != (b == name)) {
            return a == name;
        }
        return a < b;
    });
    return found;
}

std::optional<std::string> findEntry(int folder, std::string_view name) {
    struct stat st {};
    const std::string exact(name);
    // Trying the exact name first spares reading the whole folder in the common case.
    if (::fstatat(folder, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return exact;
    }
    auto variants = caseVariants(folder, name);
    if (variants.empty()) {
        return std::nullopt;
    }
    return variants.front();
}

bool removeFile(const Place& p) {
    // With flags 0 unlinkat refuses a folder, so this cannot remove one by mistake.
    return ::unlinkat(p.folder.get(), p.name.c_str(), 0) == 0;
}

bool removeFolder(const Place& p) {
    return ::unlinkat(p.folder.get(), p.name.c_str(), AT_REMOVEDIR) == 0;
}

bool makeFolder(const Place& p, mode_t mode) {
    return ::mkdirat(p.folder.get(), p.name.c_str(), mode) == 0;
}

bool renameNoReplace(const Place& from, const Place& to) {
    // The kernel checks and renames in one step, so a file that appears at `to` just before the
    // call is not lost.
    return ::renameat2(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str(),
                       RENAME_NOREPLACE) == 0;
}

bool renameOver(const Place& from, const Place& to) {
    return ::renameat(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str()) == 0;
}

}  // namespace dos::host
