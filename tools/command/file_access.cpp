// Reading the files the commands name, through held folder handles. A name is looked up by the
// DOS resolve first; what is then opened is opened beneath the drive's folder, so the lookup and
// the open can never be told apart by a folder swapped for a link in between.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/command/file_access.h"

#include <algorithm>

namespace command {

namespace fs = std::filesystem;
namespace host = dos::host;

host::Fd openForReading(const dos::Resolved& r) {
    if (r.status != dos::Lookup::Found) {
        errno = ENOENT;
        return host::Fd();
    }
    // O_NONBLOCK: a FIFO put in a file's place is refused below instead of waited on.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    host::Fd fd = host::openResolved(r, flags);
    if (!fd && (errno == EXDEV || errno == ELOOP)) {
        // Only the entry's own link may point out of the drive; its folder is still held.
        auto place = host::placeOf(r);
        struct stat own {};
        if (place && host::statEntry(*place, own) && S_ISLNK(own.st_mode)) {
            fd = host::Fd(::openat(place->folder.get(), place->name.c_str(), flags | O_CLOEXEC));
        } else {
            errno = EXDEV;
        }
    }
    if (!fd) {
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return host::Fd();
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return host::Fd();
    }
    ::fcntl(fd.get(), F_SETFL, 0);
    return fd;
}

dos::Resolved fileIn(const dos::Resolved& folder, const fs::path& file) {
    dos::Resolved r;
    r.status = dos::Lookup::Found;
    r.kind = dos::Kind::File;
    r.path = file;
    r.drive = folder.drive;
    r.root = folder.root;
    return r;
}

std::optional<std::pair<dev_t, ino_t>> identityOf(const dos::Resolved& r, bool ownEntry) {
    struct stat st {};
    if (ownEntry) {
        auto place = host::placeOf(r);
        if (!place || !host::statEntry(*place, st)) {
            return std::nullopt;
        }
    } else {
        host::Fd fd = openForReading(r);
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            return std::nullopt;
        }
    }
    return std::pair{st.st_dev, st.st_ino};
}

dos::Expansion expandFiles(const std::string& name) {
    dos::Expansion e = dos::expand(name);
    std::erase_if(e.files,
                  [](const fs::path& f) { return host::isReplacementName(f.filename().string()); });
    return e;
}

}  // namespace command
