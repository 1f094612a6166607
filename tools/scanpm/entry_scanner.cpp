// One entry of the walk, scanned (see entry_scanner.h).
#include "tools/scanpm/entry_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dos/names.h"
#include "host/beneath.h"
#include "host/fd.h"

namespace scanpm {

namespace {

EntryResult with(EntryResult r, Outcome o, std::string detail) {
    r.outcome = o;
    r.detail = std::move(detail);
    return r;
}

bool isOle2(int fd) {
    static const unsigned char kMagic[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
    unsigned char head[8] = {};
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, kMagic, sizeof head) == 0;
}

// The engine's verdict as the outcome of the file.
EntryResult judged(EntryResult r, const Verdict& v) {
    switch (v.kind) {
        case Verdict::Kind::Clean:
            return with(std::move(r), Outcome::Clean, std::string());
        case Verdict::Kind::Infected:
            return with(std::move(r), Outcome::Infected, v.detail);
        case Verdict::Kind::Corrupted:
            return with(std::move(r), Outcome::Corrupted, v.detail);
        case Verdict::Kind::Error:
            break;
    }
    return with(std::move(r), Outcome::Error, v.detail);
}

}  // namespace

int EntryScanner::open(const TreeEntry& e) const {
    // Non-blocking, so a file that turned into a FIFO since the walk cannot hang the scan.
    constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    return e.viaLink ? dos::host::openBeneath(driveFolder_, e.linkPath, kRead).release()
                     : ::openat(e.folder->get(), e.name.c_str(), kRead | O_NOFOLLOW);
}

EntryResult EntryScanner::check(int fd, const struct stat& st, const TreeEntry& e) const {
    EntryResult r;
    r.dev = st.st_dev;
    r.ino = st.st_ino;
    if (e.viaLink) {
        r.realHost = hostPathOf(fd);
        r.realDos = dos::toDosPath(r.realHost, drive_).value_or(e.dos);
    }
    // The engine passes over a file above its size limit as if it were clean; say so instead.
    if (maxFileSize_ > 0 && st.st_size > maxFileSize_) {
        return with(std::move(r), Outcome::Error,
                    "not scanned: larger than " + std::to_string(maxFileSize_ >> 20) + " MB");
    }
    if (e.checkOle && !isOle2(fd)) {
        return with(std::move(r), Outcome::NotScanned, std::string());
    }
    return r;
}

EntryResult EntryScanner::scan(const TreeEntry& e, const std::atomic<bool>& stop) const {
    if (e.kind == TreeEntry::Kind::Skipped) {
        return with({}, Outcome::Skipped, e.reason);
    }
    if (e.kind == TreeEntry::Kind::Error) {
        return with({}, Outcome::Error, e.reason);
    }
    if (e.kind == TreeEntry::Kind::Leftover) {
        return with({}, Outcome::Leftover, e.reason);
    }
    const dos::host::Fd fd(open(e));
    if (!fd && errno == ENOENT) {
        // Gone since the walk met it (deleted or moved through another of its names, say): a link
        // to it now leads nowhere, and there is nothing left to scan.
        return with({}, Outcome::Skipped,
                    e.viaLink ? "a link that leads nowhere" : "gone before it was scanned");
    }
    if (!fd) {
        return with({}, Outcome::Error,
                    std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    if (afterOpen_) {
        afterOpen_(e.dos);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return with({}, Outcome::Skipped, "not a regular file");
    }
    EntryResult r = check(fd.get(), st, e);
    if (r.outcome != Outcome::Clean) {
        return r;
    }
    return judged(std::move(r), scanner_.scan(fd.get(), st, e.dos, stop));
}

}  // namespace scanpm
