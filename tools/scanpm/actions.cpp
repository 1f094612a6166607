// Deleting and moving infected files (see actions.h).
#include "tools/scanpm/actions.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "dos/names.h"

namespace scanpm {

namespace fs = std::filesystem;

namespace {

std::string why(int err) {
    return std::strerror(err);
}

// The file at `file` is still the one that was scanned (not replaced since).
std::optional<std::string> checkSame(const fs::path& file, dev_t dev, ino_t ino) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        return why(errno);
    }
    if (st.st_dev != dev || st.st_ino != ino) {
        return std::string("the file changed while it was scanned");
    }
    return std::nullopt;
}

// Candidate names: NAME.EXT, then NAME~1.EXT, NAME~2.EXT, ...
fs::path candidate(const fs::path& into, const fs::path& name, int n) {
    if (n == 0) {
        return into / name;
    }
    return into / (name.stem().string() + "~" + std::to_string(n) + name.extension().string());
}

constexpr int kMaxCandidates = 1000;

// A DOS name is the same name in any letter case: a candidate is taken when the folder holds an
// entry of that name without regard to case, even where the host's names tell the two apart.
bool takenInAnyCase(const fs::path& into, const fs::path& target) {
    const std::string wanted = dos::upper(target.filename().string());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(into, ec)) {
        if (dos::upper(e.path().filename().string()) == wanted) {
            return true;
        }
    }
    return false;
}

// Copies `from` into a new file in `into`, synced; returns its path or the error.
std::optional<fs::path> copyToTemp(const fs::path& from, const fs::path& into, std::string& error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        error = why(errno);
        return std::nullopt;
    }
    std::string tmpl = (into / ".scanpm-move-XXXXXX").string();
    const int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (out < 0) {
        error = why(errno);
        ::close(in);
        return std::nullopt;
    }
    bool ok = true;
    char buf[1 << 16];
    while (ok) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            if (!ok) {
                error = why(errno);
            }
            break;
        }
        for (ssize_t done = 0; done < n && ok;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                ok = false;
                error = why(errno);
            } else {
                done += w;
            }
        }
    }
    if (ok && ::fsync(out) != 0) {
        ok = false;
        error = why(errno);
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        error = why(errno);
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        return std::nullopt;
    }
    return fs::path(tmpl);
}

}  // namespace

std::optional<std::string> deleteInfected(const fs::path& file, dev_t dev, ino_t ino) {
    if (auto changed = checkSame(file, dev, ino)) {
        return changed;
    }
    if (::unlink(file.c_str()) != 0) {
        return why(errno);
    }
    return std::nullopt;
}

MoveResult moveInfected(const fs::path& file, dev_t dev, ino_t ino, const fs::path& into) {
    MoveResult r;
    if (auto changed = checkSame(file, dev, ino)) {
        r.error = *changed;
        return r;
    }
    const fs::path name = file.filename();
    // On the same file system: a rename that refuses to replace anything.
    for (int n = 0; n < kMaxCandidates; ++n) {
        const fs::path target = candidate(into, name, n);
        if (takenInAnyCase(into, target)) {
            continue;
        }
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            r.moved = target;
            return r;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) {
            r.error = why(errno);
            return r;
        }
        break;
    }
    // Across file systems: a full, synced copy, linked in under a free name, then the original
    // removed. Until the copy is complete the original is untouched.
    std::string error;
    const auto temp = copyToTemp(file, into, error);
    if (!temp) {
        r.error = "cannot be copied into the folder (" + error + ")";
        return r;
    }
    for (int n = 0; n < kMaxCandidates; ++n) {
        const fs::path target = candidate(into, name, n);
        if (takenInAnyCase(into, target)) {
            continue;
        }
        if (::link(temp->c_str(), target.c_str()) == 0) {
            ::unlink(temp->c_str());
            if (auto changed = checkSame(file, dev, ino)) {
                r.error = "copied to " + target.string() + ", but the original " + *changed;
                return r;
            }
            if (::unlink(file.c_str()) != 0) {
                r.error = "copied to " + target.string() +
                          ", but the original cannot be removed (" + why(errno) + ")";
                return r;
            }
            r.moved = target;
            return r;
        }
        if (errno != EEXIST) {
            r.error = why(errno);
            break;
        }
    }
    ::unlink(temp->c_str());
    if (r.error.empty()) {
        r.error = "no free name in the folder";
    }
    return r;
}

}  // namespace scanpm
