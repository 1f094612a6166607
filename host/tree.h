// Removing a folder tree through held handles, never crossing into another mount.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace dos::host {

// The file system mount a folder lies on, so a walk can tell when it would cross into another.
struct MountOrigin {
    dev_t dev = 0;
    std::uint64_t mountId = 0;
    bool hasMountId = false;
};
// The mount of the folder held by `fd`; false when it cannot be told.
bool mountOriginOf(int fd, MountOrigin& origin);
// True when the folder held by `fd` lies on the mount of `origin` (a bind mount of the same file
// system counts as another mount where the kernel tells mount ids).
bool sameMount(int fd, const MountOrigin& origin);

// What removing a tree asks of its caller at each folder.
class TreeRemoval {
  public:
    virtual ~TreeRemoval() = default;
    // A folder about to be entered and emptied: false leaves it as it is (the removal fails).
    virtual bool mayEnter(int /*fd*/, const struct stat& /*st*/, const std::string& /*shown*/) {
        return true;
    }
    // A folder of another mount (a mount point), left as it is.
    virtual void leftMount(const std::string& /*shown*/) {}
    // True when an emptied folder stays (a current folder, DOS never removes one).
    virtual bool keep(const struct stat& /*st*/) { return false; }
    // True when the removal is to stop at once (Ctrl-C).
    virtual bool stopped() { return false; }
};

// Removes the entry `name` of the folder held by `parent` and everything below it, whatever the
// attributes: each folder is opened relative to the one above it and never through a link (a link
// is removed itself), so a folder swapped for a link meanwhile leads nowhere; a folder on another
// mount than `parent` is left as it is. `shown` is the entry's name in messages (children get
// "\NAME" added). False when something was not removed.
bool removeTree(int parent, const std::string& name, TreeRemoval& rules,
                const std::string& shown = {});
bool removeTree(int parent, const std::string& name);

}  // namespace dos::host
