// Walking the folder tree of a scan (see tree.h).
#include "tools/scanpm/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "dos/names.h"
#include "tools/scanpm/command_line.h"

namespace scanpm {

namespace fs = std::filesystem;
using dos::host::Fd;

namespace {

std::atomic<long> g_held{0};

using dos::upper;

std::string joinDos(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || (out.back() != '\\' && out.back() != ':')) {
        out += '\\';
    }
    return out + upper(name);
}

HeldFolder hold(Fd fd) {
    ++g_held;
    return HeldFolder(new Fd(std::move(fd)), [](const Fd* f) {
        delete f;
        --g_held;
    });
}

class Walker {
  public:
    Walker(const TreeOptions& options, const std::function<void(TreeEntry&&)>& emit,
           const std::atomic<bool>& stop)
        : o_(options), emit_(emit), stop_(stop) {}

    void start(const fs::path& rel, const std::string& dos) {
        Fd at = dos::host::openBeneath(o_.drive, rel, O_PATH);
        struct stat st {};
        if (!at || ::fstat(at.get(), &st) != 0) {
            if (errno == EXDEV) {
                skip(dos, "outside the drive or a system folder");
            } else {
                error(dos, std::strerror(errno));
            }
            return;
        }
        if (isSystemFolder(hostPathOf(at.get()))) {
            skip(dos, "outside the drive or a system folder");
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            Fd dir(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir) {
                error(dos, std::string("folder cannot be read (") + std::strerror(errno) + ")");
                return;
            }
            visited_.insert({st.st_dev, st.st_ino});
            folder(hold(std::move(dir)), rel, dos, 0);
            return;
        }
        // A single file: it is an entry of the folder it lies in.
        const std::string name = rel.filename().string();
        Fd parent = dos::host::openBeneath(o_.drive, rel.parent_path(), O_RDONLY | O_DIRECTORY);
        if (!parent) {
            error(dos, std::strerror(errno));
            return;
        }
        const HeldFolder held = hold(std::move(parent));
        struct stat own {};
        const bool link = ::fstatat(held->get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(own.st_mode);
        entry(held, name, dos, st, link ? rel : fs::path());
    }

  private:
    void error(const std::string& dos, std::string reason) {
        TreeEntry e;
        e.kind = TreeEntry::Kind::Error;
        e.dos = dos;
        e.reason = std::move(reason);
        emit_(std::move(e));
    }
    void skip(const std::string& dos, std::string reason) {
        TreeEntry e;
        e.kind = TreeEntry::Kind::Skipped;
        e.dos = dos;
        e.reason = std::move(reason);
        emit_(std::move(e));
    }

    // A file or other non-folder entry (for a link, `st` is what it leads to).
    void entry(const HeldFolder& in, const std::string& name, const std::string& dos,
               const struct stat& st, const fs::path& linkPath) {
        if (!S_ISREG(st.st_mode)) {
            skip(dos, "not a regular file");
            return;
        }
        if (!o_.pattern.empty() && !dos::wildcardMatch(o_.pattern, name)) {
            return;
        }
        TreeEntry e;
        e.folder = in;
        e.name = name;
        e.dos = dos;
        e.viaLink = !linkPath.empty();
        e.linkPath = linkPath;
        e.size = st.st_size;
        if (!o_.all && !hasDefaultExtension(name)) {
            if (!o_.allOle) {
                return;
            }
            e.checkOle = true;
        }
        emit_(std::move(e));
    }

    // Enters a subfolder already opened, unless it is one to leave out.
    void enter(Fd dir, const struct stat& st, const fs::path& rel, const std::string& dos,
               int depth) {
        if (depth >= kMaxDepth) {
            skip(dos, "folders nested too deep");
            return;
        }
        if (!visited_.insert({st.st_dev, st.st_ino}).second) {
            return;  // met before, through a link
        }
        if (isSystemFolder(hostPathOf(dir.get()))) {
            return;
        }
        folder(hold(std::move(dir)), rel, dos, depth + 1);
    }

    void folder(const HeldFolder& dir, const fs::path& rel, const std::string& dos, int depth) {
        std::vector<std::string> names = dos::host::listNames(dir->get());
        std::vector<std::pair<std::string, std::string>> sorted;
        sorted.reserve(names.size());
        for (auto& n : names) {
            sorted.emplace_back(upper(n), std::move(n));
        }
        names.clear();
        std::sort(sorted.begin(), sorted.end());
        for (const auto& [key, name] : sorted) {
            if (stop_.load(std::memory_order_relaxed)) {
                return;
            }
            const std::string childDos = joinDos(dos, name);
            const fs::path childRel = rel / name;
            struct stat st {};
            if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                error(childDos, std::strerror(errno));
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                // Followed beneath the drive's own folder: a link that climbs out, directly or
                // through other links, is refused by the kernel (or the walk by hand).
                Fd to = dos::host::openBeneath(o_.drive, childRel, O_PATH);
                if (!to || ::fstat(to.get(), &st) != 0) {
                    skip(childDos, errno == EXDEV ? "a link that leads outside the drive"
                                                  : "a link that leads nowhere");
                    continue;
                }
                if (o_.excluded.count({st.st_dev, st.st_ino}) != 0) {
                    continue;
                }
                if (S_ISDIR(st.st_mode)) {
                    if (!o_.sub) {
                        continue;
                    }
                    Fd sub(::openat(to.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    if (!sub) {
                        error(childDos,
                              std::string("folder cannot be read (") + std::strerror(errno) + ")");
                        continue;
                    }
                    enter(std::move(sub), st, childRel, childDos, depth);
                } else if (!isSystemFolder(hostPathOf(to.get()))) {
                    entry(dir, name, childDos, st, childRel);
                }
                continue;
            }
            if (o_.excluded.count({st.st_dev, st.st_ino}) != 0) {
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                entry(dir, name, childDos, st, fs::path());
                continue;
            }
            if (!o_.sub) {
                continue;
            }
            Fd sub(::openat(dir->get(), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat now {};
            if (!sub || ::fstat(sub.get(), &now) != 0) {
                error(childDos,
                      std::string("folder cannot be read (") + std::strerror(errno) + ")");
                continue;
            }
            enter(std::move(sub), now, childRel, childDos, depth);
        }
    }

    const TreeOptions& o_;
    const std::function<void(TreeEntry&&)>& emit_;
    const std::atomic<bool>& stop_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

long heldFolders() {
    return g_held.load();
}

bool isSystemFolder(const fs::path& p) {
    static const fs::path kSystem[] = {"/proc", "/sys", "/dev"};
    return std::any_of(std::begin(kSystem), std::end(kSystem),
                       [&](const fs::path& s) { return dos::host::within(p, s); });
}

fs::path hostPathOf(int fd) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    std::error_code ec;
    fs::path p = fs::read_symlink(self, ec);
    return ec ? fs::path() : p;
}

void walkTree(const fs::path& start, const std::string& dos, const TreeOptions& options,
              const std::function<void(TreeEntry&&)>& emit, const std::atomic<bool>& stop) {
    Walker(options, emit, stop).start(start, dos);
}

}  // namespace scanpm
