// Removing a folder tree through held handles (see tree.h).
#include "host/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "dos/names.h"
#include "host/entries.h"

namespace dos::host {

// The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself, so no name is
// looked up again and an O_PATH handle will do.
bool mountOriginOf(int fd, MountOrigin& origin) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0) {
        return false;
    }
    origin.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    // The kernel sets this bit in the returned mask when it filled in the mount id. Without it the
    // id stays 0 and sameMount goes by the device alone.
    origin.hasMountId = (stx.stx_mask & STATX_MNT_ID) != 0;
    origin.mountId = origin.hasMountId ? stx.stx_mnt_id : 0;
    return true;
}

bool sameMount(int fd, const MountOrigin& origin) {
    MountOrigin here;
    if (!mountOriginOf(fd, here) || here.dev != origin.dev) {
        return false;
    }
    // With equal devices, ids 30 and 45 mean a bind mount and give false; if either side has no
    // id, the equal device is enough.
    return !origin.hasMountId || !here.hasMountId || here.mountId == origin.mountId;
}

namespace {

// Opens the folder entry `name` of the folder held by `parent`, never through a link. A folder
// without read permission gets it through a handle of the folder itself.
Fd openFolderToEmpty(int parent, const char* name) {
    Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && errno == EACCES) {
        // O_PATH needs no read permission on the folder. The mode is changed through /proc because
        // fchmod refuses such a handle: 0300 becomes 0700, and the second open can then succeed.
        Fd path(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (path && ::fstat(path.get(), &st) == 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(path.get());
            ::chmod(self.c_str(), (st.st_mode & 07777) | S_IRWXU);
            fd = Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
    }
    return fd;
}

bool removeBelow(int parent, const std::string& name, TreeRemoval& rules, const std::string& shown,
                 const MountOrigin& origin) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed.
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    Fd fd = openFolderToEmpty(parent, name.c_str());
    if (!fd) {
        if (errno == ENOTDIR || errno == ELOOP) {
            // No longer a folder: the entry itself goes, never what a link points to.
            return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
        }
        return false;
    }
    struct stat self {};
    if (::fstat(fd.get(), &self) != 0) {
        return false;
    }
    // This and mayEnter come before the fchmod and the listing, so a refused folder keeps its mode
    // and its contents.
    if (!sameMount(fd.get(), origin)) {
        rules.leftMount(shown);
        return false;
    }
    if (!rules.mayEnter(fd.get(), self, shown)) {
        return false;
    }
    ::fchmod(fd.get(), (self.st_mode & 07777) | S_IRWXU);
    bool ok = true;
    for (const std::string& child : listNames(fd.get())) {
        if (rules.stopped()) {
            return false;
        }
        // The recursive call stands left of `&&`, so one child that fails does not keep its
        // siblings from being tried.
        ok = removeBelow(fd.get(), child, rules, shown + "\\" + upper(child), origin) && ok;
    }
    fd.reset();
    // `self` was read before the fchmod, so keep() sees the mode the folder had on entry.
    if (rules.keep(self)) {
        return ok;
    }
    // Tried even after a child failed; a folder that still holds something is refused by the
    // system.
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

bool removeTree(int parent, const std::string& name, TreeRemoval& rules, const std::string& shown) {
    MountOrigin origin;
    if (!mountOriginOf(parent, origin)) {
        return false;
    }
    // The origin is the parent's mount, so `name` itself is refused when it is a mount point.
    return removeBelow(parent, name, rules, shown.empty() ? upper(name) : shown, origin);
}

bool removeTree(int parent, const std::string& name) {
    TreeRemoval everything;
    return removeTree(parent, name, everything);
}

}  // namespace dos::host
