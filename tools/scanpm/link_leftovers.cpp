// The link folders of killed scanners (see link_leftovers.h).
#include "tools/scanpm/link_leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "host/entries.h"
#include "host/fd.h"

namespace scanpm {

namespace {

// A folder younger than this may belong to a scanner between making it and locking it.
constexpr time_t kSettledSeconds = 60;

}  // namespace

bool holdLinkFolder(int fd) {
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

std::vector<std::string> removeAbandonedLinkFolders(const std::filesystem::path& parent) {
    std::vector<std::string> removed;
    const dos::host::Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return removed;
    }
    const time_t now = std::time(nullptr);
    for (const std::string& name : dos::host::listNames(dir.get())) {
        if (name.size() != std::string_view(kLinkFolderPrefix).size() + 6 ||
            name.rfind(kLinkFolderPrefix, 0) != 0) {
            continue;
        }
        const dos::host::Fd folder(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() ||
            now - st.st_mtime < kSettledSeconds || !holdLinkFolder(folder.get())) {
            continue;
        }
        // Only links: anything else in it was put there by someone else, and stays.
        const std::vector<std::string> inside = dos::host::listNames(folder.get());
        bool onlyLinks = true;
        for (const std::string& entry : inside) {
            struct stat e {};
            onlyLinks = onlyLinks &&
                        ::fstatat(folder.get(), entry.c_str(), &e, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(e.st_mode);
        }
        if (!onlyLinks) {
            continue;
        }
        for (const std::string& entry : inside) {
            ::unlinkat(folder.get(), entry.c_str(), 0);
        }
        if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0) {
            removed.push_back(name);
        }
    }
    return removed;
}

}  // namespace scanpm
