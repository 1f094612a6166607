// The work files of a DAT update (see update_work.h).
#include "host/update_work.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "dos/names.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/tree.h"
#include "host/work_files.h"

namespace dos::updatework {

namespace {

// No record of a few names comes near this.
constexpr std::size_t kMostRecord = 4096;

// Plain ASCII ranges, whatever the locale. Slashes and dots fail, so a name that passes
// isWorkFileName cannot lead into another folder.
bool plain(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string recordText(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) {
        text += n + "\r\n";
    }
    return text;
}

bool writeAll(int fd, const std::string& text) {
    // Emptying the file first leaves no tail of a longer earlier record. pwrite then takes its
    // offset from `done`, so a short write goes on where it stopped and the handle's file position
    // plays no part.
    if (::ftruncate(fd, 0) != 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool isWorkFileName(std::string_view name) {
    if (sameName(name, "dir.txt") || sameName(name, "WGET.LOG") || sameName(name, "DATTEST.TXT")) {
        return true;
    }
    // "dat-0123.zip" is 4 + 4 + 4 = 12 characters. The length is tested first because substr
    // throws when its start lies past the end.
    if (name.size() != 12 || !sameName(name.substr(0, 4), "dat-") ||
        !(sameName(name.substr(8), ".zip") || sameName(name.substr(8), ".sig"))) {
        return false;
    }
    for (char c : name.substr(4, 4)) {
        if (!plain(c)) {
            return false;
        }
    }
    return true;
}

Record::Record(const std::filesystem::path& folder) : folder_(folder) {
    const host::Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return;
    }
    // No O_TRUNC here: until the lock is won, the names inside may belong to a running update. The
    // file is emptied only after flock succeeds.
    const int fd = ::openat(dir.get(), kRecordFile,
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0) {
        return;
    }
    // LOCK_NB fails at once instead of waiting for the other update. fd_ then stays -1, which
    // turns add() and finish() into no-ops.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    writeAll(fd_, "");
    // An ending by hang-up or SIGTERM removes the work files itself, and the record with them.
    host::removeOnEnd(folder / kRecordFile);
}

// Closing gives up the lock but leaves the file, so a record that never reached finish() still
// names its files for removeLeftovers.
Record::~Record() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Record::add(const std::string& name) {
    if (fd_ < 0 || !isWorkFileName(name)) {
        return;
    }
    // The comparison is exact, so "dir.txt" and "DIR.TXT" would both be listed; that does no harm,
    // as each name is looked up in any case later.
    for (const std::string& n : names_) {
        if (n == name) {
            return;
        }
    }
    names_.push_back(name);
    // Written through before the file itself can exist, so a kill at any moment leaves it named.
    if (writeAll(fd_, recordText(names_))) {
        ::fdatasync(fd_);
    }
}

void Record::finish() {
    if (fd_ < 0) {
        return;
    }
    const host::Fd dir(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::unlinkat(dir.get(), kRecordFile, 0);
    }
    ::close(fd_);
    // Keeps the destructor from closing the number again, when it may already stand for another
    // open file.
    fd_ = -1;
}

namespace {

// A folder younger than this may belong to an adapter between making it and locking it.
constexpr time_t kSettledSeconds = 60;

void removeAbandonedWorkFolders(int dir, std::vector<std::string>& removed) {
    const std::string_view prefix = kWorkFolderPrefix;
    const time_t now = std::time(nullptr);
    for (const std::string& name : host::listNames(dir)) {
        // The prefix has 13 characters, so only names of 21 pass, such as ".zentis-work-a1B2c3D4".
        if (name.size() != prefix.size() + 8 || name.rfind(prefix, 0) != 0) {
            continue;
        }
        const host::Fd held(
            ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        // flock comes last, so a folder still too young is never locked here, which could make its
        // owner's own attempt fail. At 59 seconds it stays, at 60 it may go; a time in the future
        // gives a negative age and also stays. The lock lasts as long as `held`, through the
        // removal.
        if (!held || ::fstat(held.get(), &st) != 0 || st.st_uid != ::geteuid() ||
            now - st.st_mtime < kSettledSeconds || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // A folder removed only in part is not reported.
        if (host::removeTree(dir, name)) {
            removed.push_back(name);
        }
    }
}

}  // namespace

std::vector<std::string> removeLeftovers(const std::filesystem::path& folder) {
    std::vector<std::string> removed;
    const host::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return removed;
    }
    // Done before the record is looked at, since the returns below would otherwise skip it when
    // there is no record or a running update holds it.
    removeAbandonedWorkFolders(dir.get(), removed);
    const host::Fd fd(
        ::openat(dir.get(), kRecordFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return removed;  // none, or an update that is running holds it
    }
    std::string text(kMostRecord, '\0');
    const ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t at = 0;
    // For "dir.txt\r\nWGET.LOG" the first break is at 8: the name is cut to "dir.txt" and `at`
    // becomes 9. The last line has no break, so `end` is the text's size and `at` passes it,
    // ending the loop.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string name = text.substr(at, end - at);
        at = end + 1;
        if (!name.empty() && name.back() == '\r') {
            name.pop_back();
        }
        // Checked again although add() did so, because the file on disk may hold anything. Blank
        // lines drop out here too.
        if (!isWorkFileName(name)) {
            continue;
        }
        // The name in any letter case, as the fetcher may have spelt it; only plain files and
        // links go.
        for (const std::string& spelling : host::caseVariants(dir.get(), name)) {
            struct stat entry {};
            if (::fstatat(dir.get(), spelling.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                (S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode)) &&
                ::unlinkat(dir.get(), spelling.c_str(), 0) == 0) {
                removed.push_back(spelling);
            }
        }
    }
    ::unlinkat(dir.get(), kRecordFile, 0);
    // The record goes after the files it names, so a kill during the loop leaves it for the next
    // start. It is not in the returned list.
    return removed;
}

}  // namespace dos::updatework
