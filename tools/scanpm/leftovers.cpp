// A stopped scan's leftovers, put back or removed (see leftovers.h).
#include "tools/scanpm/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "dos/host_file.h"
#include "dos/names.h"
#include "dos/work_names.h"
#include "tools/scanpm/actions.h"

namespace scanpm {

namespace {

// The functions that build private names and those that parse them share these prefixes. Changing
// one would leave files already aside under the old prefix unrecognized.
constexpr std::string_view kAside = ".~scanpm.a.";
constexpr std::string_view kCopy = ".~scanpm.c.";
// The longest name a folder entry may have.
constexpr size_t kNameMax = 255;

// Guards the set returned by held(); each use of the set takes this lock first.
std::mutex gHeldMutex;
std::set<std::string>& held() {
    static std::set<std::string> names;
    return names;
}

bool isHeld(const std::string& name) {
    const std::lock_guard<std::mutex> lock(gHeldMutex);
    return held().count(name) != 0;
}

std::string hex(unsigned long long v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    return std::string(buf, r.ptr);
}

// Reads a hex number up to the next '.' of `rest`, and moves past that dot.
std::optional<unsigned long long> takeHex(std::string_view& rest) {
    const size_t dot = rest.find('.');
    // Sixteen hex digits are the most that fit in 64 bits, so a longer field is refused before it
    // could overflow. An empty field or a missing dot is refused too.
    if (dot == 0 || dot == std::string_view::npos || dot > 16) {
        return std::nullopt;
    }
    unsigned long long v = 0;
    const auto r = std::from_chars(rest.data(), rest.data() + dot, v, 16);
    // The number must run right up to the dot: "1f4." gives 500, while "1fz." is refused. `rest`
    // is left untouched on failure.
    if (r.ec != std::errc() || r.ptr != rest.data() + dot) {
        return std::nullopt;
    }
    rest.remove_prefix(dot + 1);
    return v;
}

// Takes the random part (letters and digits) up to the next '.', or to the end with `last`.
bool takeRandom(std::string_view& rest, bool last) {
    // With `last`, the random part must fill all that remains; without it, a dot must follow.
    const size_t end = last ? rest.size() : rest.find('.');
    if (end == 0 || end == std::string_view::npos) {
        return false;
    }
    if (!dos::worknames::isRandomPart(rest.substr(0, end), 0)) {
        return false;
    }
    rest.remove_prefix(last ? end : end + 1);
    return true;
}

struct AsideParts {
    ino_t ino = 0;
    std::string name;  // empty when it was too long to be kept
};

// ".~scanpm.a.1f4.k3Q9.REPORT.DOC" gives inode 500, the random part k3Q9 and the name REPORT.DOC.
// Only the first dot after the random part separates, so dots in the user's name survive.
std::optional<AsideParts> parseAside(std::string_view n) {
    if (!n.starts_with(kAside)) {
        return std::nullopt;
    }
    n.remove_prefix(kAside.size());
    const auto ino = takeHex(n);
    const size_t dot = n.find('.');
    // No dot after the inode means asideName left the name out for its length; the random part
    // then runs to the end and the name comes back empty.
    if (!ino || (dot == std::string_view::npos ? !takeRandom(n, true) : !takeRandom(n, false))) {
        return std::nullopt;
    }
    return AsideParts{static_cast<ino_t>(*ino), std::string(n)};
}

struct CopyParts {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
};

std::optional<CopyParts> parseCopy(std::string_view n) {
    if (!n.starts_with(kCopy)) {
        return std::nullopt;
    }
    n.remove_prefix(kCopy.size());
    const auto dev = takeHex(n);
    // Each field is read only if the one before it was, so a valid size proves that all three are
    // there and can be dereferenced below.
    const auto ino = dev ? takeHex(n) : std::nullopt;
    const auto size = ino ? takeHex(n) : std::nullopt;
    if (!size || !takeRandom(n, true) || !n.empty()) {
        return std::nullopt;
    }
    return CopyParts{static_cast<dev_t>(*dev), static_cast<ino_t>(*ino), static_cast<off_t>(*size)};
}

// The name the file is put back under: its own, or when that (in any letter case) is taken, the
// next free numbered one. Renamed without replacing anything; the name, or empty with errno.
std::string putBackFree(int folder, const std::string& from, const std::string& own) {
    const std::string base = own.empty() ? std::string("LEFTOVER") : own;
    for (unsigned long n = own.empty() ? 1 : 0;; ++n) {
        const std::optional<std::string> name = numberedName(base, n);
        if (!name) {
            // No numbered names are left. errno is set here because the caller puts it in the
            // report.
            errno = EEXIST;
            return {};
        }
        // The rename below would refuse only the exact name on a file system that tells letter
        // case apart, so report.doc must be looked for before REPORT.DOC is used.
        if (!dos::host::caseVariants(folder, *name).empty()) {
            continue;
        }
        if (::renameat2(folder, from.c_str(), folder, name->c_str(), RENAME_NOREPLACE) == 0) {
            return *name;
        }
        // Something took the name between the check and the rename, so the next number is tried.
        // Any other error would come back for each number and ends the search with errno as it is.
        if (errno != EEXIST) {
            return {};
        }
    }
}

}  // namespace

std::string asideName(std::string_view name, ino_t ino, std::string_view random) {
    std::string out = std::string(kAside) + hex(ino) + "." + std::string(random);
    // The name is kept whole or not at all, since a shortened one would be restored wrongly. With
    // inode 1f4 and 8 random characters the first part is 11 + 3 + 1 + 8 = 23 long, which leaves
    // room for a name of up to 231.
    if (out.size() + 1 + name.size() <= kNameMax) {
        out += ".";
        out += name;
    }
    return out;
}

// All three numbers are in hex: device 2049, inode 500 and size 4096 give
// ".~scanpm.c.801.1f4.1000." and then the random part.
std::string copyName(const struct stat& source, std::string_view random) {
    return std::string(kCopy) + hex(source.st_dev) + "." + hex(source.st_ino) + "." +
           hex(static_cast<unsigned long long>(source.st_size)) + "." + std::string(random);
}

bool isAsideName(std::string_view name) {
    // Just the prefix is looked at, so this also holds for names that parseAside would refuse.
    return name.starts_with(kAside);
}

// Must be called before the file takes the private name; otherwise restoreAside on another thread
// could find it in between and put it back. releaseAside ends the hold.
void holdAside(const std::string& name) {
    const std::lock_guard<std::mutex> lock(gHeldMutex);
    held().insert(name);
}

void releaseAside(const std::string& name) {
    const std::lock_guard<std::mutex> lock(gHeldMutex);
    held().erase(name);
}

std::vector<Leftover> restoreAside(int folder) {
    std::vector<Leftover> out;
    for (const std::string& found : dos::host::listNames(folder)) {
        const auto parts = parseAside(found);
        if (!parts || isHeld(found)) {
            continue;
        }
        struct stat st {};
        // The entry itself is examined, not what a link points to, and its inode must be the one
        // written in its name.
        if (::fstatat(folder, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_ino != parts->ino) {
            continue;  // not what a scan took aside: not ours to touch
        }
        Leftover l;
        l.found = found;
        l.name = putBackFree(folder, found, parts->name);
        // The file is then still under its private name, so a later scan can try again.
        if (l.name.empty()) {
            l.failed = true;
            l.text = "Error: left aside by a scan that was stopped, and cannot be put back (" +
                     std::string(std::strerror(errno)) + ")";
        } else if (l.name == parts->name) {
            // This test can come before the one for an empty name, because l.name is known not to
            // be empty here.
            l.text = "Restored: put back under its name, left aside by a scan that was stopped";
        } else if (parts->name.empty()) {
            l.text = "Restored: put back as " + l.name +
                     ", left aside by a scan that was stopped (its name was too long to keep)";
        } else {
            l.text = "Restored: put back as " + l.name + ", left aside by a scan that was " +
                     "stopped (a file named " + parts->name + " has come meanwhile)";
        }
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<Leftover> removeUnfinishedCopies(int folder) {
    std::vector<Leftover> out;
    for (const std::string& found : dos::host::listNames(folder)) {
        const auto parts = parseCopy(found);
        if (!parts) {
            continue;
        }
        struct stat st {};
        // One failed condition is enough to keep the entry. For a source of 4096 bytes, a file of
        // 1000 bytes with mode 0600 is removed, and so is one of 4096 with mode 0644; 1000 bytes
        // with 0644, or 5000 with either mode, stay. The last test spares the source file itself
        // should it bear this name.
        if (::fstatat(folder, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
            st.st_size > parts->size ||
            ((st.st_mode & 07777) != 0600 && st.st_size != parts->size) ||
            (st.st_dev == parts->dev && st.st_ino == parts->ino)) {
            continue;  // not provably an unfinished copy of this scanner's
        }
        Leftover l;
        l.found = found;
        if (::unlinkat(folder, found.c_str(), 0) == 0) {
            l.text = "Removed: an unfinished copy left by a move that was stopped";
        } else {
            l.failed = true;
            l.text =
                "Error: an unfinished copy left by a move that was stopped cannot be removed (" +
                std::string(std::strerror(errno)) + ")";
        }
        out.push_back(std::move(l));
    }
    return out;
}

void killPoint(std::string_view point) {
    // The variable is read once, at the first call; later changes to the environment have no
    // effect, and without it each call does nothing.
    static const char* const asked = std::getenv("ZENTIS_SCANPM_TEST_KILL");
    if (asked != nullptr && point == asked) {
        // SIGKILL ends the process with no cleanup, so output still in the stdio buffers would be
        // lost without this flush.
        std::fflush(nullptr);
        ::kill(::getpid(), SIGKILL);
    }
}

}  // namespace scanpm
