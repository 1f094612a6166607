// Walking the folder tree of a scan (see tree.h).
#include "tools/scanpm/tree.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "dos/names.h"
#include "host/beneath.h"
#include "host/entries.h"
#include "host/fd.h"
#include "tools/scanpm/command_line.h"
#include "tools/scanpm/leftovers.h"
#include "tools/scanpm/screen_text.h"

namespace scanpm {

namespace fs = std::filesystem;
using dos::host::Fd;

namespace {

// Folder handles now open through hold(). Entries carry them out of the walk, so the count can
// stay above zero after walkTree() has returned.
std::atomic<long> g_held{0};

using dos::upper;

// A folder's DOS path and the shown name of an entry in it.
std::string joinDos(const std::string& folder, std::string_view shown) {
    // A folder that ends in a backslash or a colon gets no separator: "C:\" and "A.TXT" give
    // "C:\A.TXT", "C:" gives "C:A.TXT", and "C:\DOS" gives "C:\DOS\A.TXT".
    std::string out = folder;
    if (out.empty() || (out.back() != '\\' && out.back() != ':')) {
        out += '\\';
    }
    return out.append(shown);
}

// The file system type of a mount, from the kernel's table of this process's mounts.
std::string mountType(uint64_t mountId) {
    // Each mount ID is looked up in the table once and remembered under the lock. An ID that is
    // not found is remembered too, with an empty type, which matches no file system name.
    static std::mutex m;
    static std::map<uint64_t, std::string> known;
    std::lock_guard<std::mutex> lock(m);
    const auto it = known.find(mountId);
    if (it != known.end()) {
        return it->second;
    }
    std::ifstream in("/proc/self/mountinfo");
    std::string line, type;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        uint64_t id = 0;
        fields >> id;
        // The number of optional fields before the dash varies, so the type cannot be found by
        // counting fields; it is the first word after " - ". From "25 30 0:5 / /dev rw shared:2 -
        // devtmpfs udev rw" the ID is 25 and the type "devtmpfs".
        const size_t dash = line.find(" - ");
        if (id == mountId && dash != std::string::npos) {
            std::istringstream rest(line.substr(dash + 3));
            rest >> type;
            break;
        }
    }
    known[mountId] = type;
    return type;
}

HeldFolder hold(Fd fd) {
    // The count goes up here and down in the deleter, which runs when the last copy of the handle
    // goes. The two must stay paired, or heldFolders() drifts.
    ++g_held;
    return HeldFolder(new Fd(std::move(fd)), [](const Fd* f) {
        delete f;
        --g_held;
    });
}

// One walk over one tree, on the calling thread. start() sorts out the starting point, folder()
// lists a folder, and enter() decides whether a subfolder is walked and calls folder() again;
// files go through entry(). The options, the callback and the flag are kept by reference and must
// outlive the walker.
class Walker {
  public:
    Walker(const TreeOptions& options, const std::function<void(TreeEntry&&)>& emit,
           const std::atomic<bool>& stop)
        : o_(options), emit_(emit), stop_(stop) {}

    void start(const fs::path& rel, const std::string& dos) {
        // O_PATH gives a handle for examining the object without opening its contents, so a pipe
        // or a device named as the start neither blocks nor reacts.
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
            if (const std::string pseudo = pseudoFileSystem(at.get()); !pseudo.empty()) {
                skip(dos, "a " + pseudo + " file system, not files");
                return;
            }
            // An O_PATH handle cannot be listed. Opening "." relative to it gives a readable
            // handle to the very folder just checked, even if its path has been renamed or
            // replaced since.
            Fd dir(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir) {
                error(dos, std::string("folder cannot be read (") + std::strerror(errno) + ")");
                return;
            }
            // The start does not pass through enter(), so it is marked here; a link further down
            // that leads back to it is then not walked again.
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
        // `st` describes what the path leads to; this second look is at the entry itself, to learn
        // whether the file was named through a link. If so, entry() gets the path and marks the
        // result as reached by a link.
        const bool link = ::fstatat(held->get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(own.st_mode);
        entry(held, name, dos, st, link ? rel : fs::path());
    }

    unsigned long matched() const { return matched_; }

  private:
    void error(const std::string& dos, std::string reason, bool unscannedFolder = false) {
        TreeEntry e;
        e.kind = TreeEntry::Kind::Error;
        e.dos = dos;
        e.reason = std::move(reason);
        e.unscannedFolder = unscannedFolder;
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
        // Tested before the file type, so a pipe or device whose name does not match is passed
        // over without a message. Folders do not come through here: the pattern does not keep the
        // walk out of a subfolder.
        if (!o_.pattern.empty() && !dos::wildcardMatch(o_.pattern, name)) {
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            skip(dos, "not a regular file");
            return;
        }
        // Counted before the extension is looked at, so a file that matches the pattern but is
        // left out for its extension still counts in walkTree()'s result.
        ++matched_;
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
        // The start is depth 0 and its subfolders depth 1, so a folder at depth kMaxDepth is still
        // listed while its own subfolders are refused. This test stands before the visited_ mark,
        // so a folder refused here can still be walked when a shorter way leads to it.
        if (depth >= kMaxDepth) {
            // The files in it go unscanned: an error, not a file passed over.
            error(dos,
                  "folder not scanned: nested more than " + std::to_string(kMaxDepth) +
                      " folders deep",
                  true);
            return;
        }
        // insert() tests and marks in one step. Without it a link to a parent folder would be
        // followed round and round until the depth limit.
        if (!visited_.insert({st.st_dev, st.st_ino}).second) {
            return;  // met before, through a link
        }
        if (isSystemFolder(hostPathOf(dir.get()))) {
            skip(dos, "a system folder of the host");
            return;
        }
        if (const std::string pseudo = pseudoFileSystem(dir.get()); !pseudo.empty()) {
            skip(dos, "a " + pseudo + " file system, not files");
            return;
        }
        folder(hold(std::move(dir)), rel, dos, depth + 1);
    }

    // Puts back what a stopped scan left aside in the folder, and says so; true when there was
    // something.
    bool restoreLeftovers(int dir, const std::string& dos) {
        const std::vector<Leftover> done = restoreAside(dir);
        for (const Leftover& l : done) {
            TreeEntry e;
            e.kind = l.failed ? TreeEntry::Kind::Error : TreeEntry::Kind::Leftover;
            e.dos = joinDos(dos, printable(upper(l.failed ? l.found : l.name)));
            // A failure's text loses its first word, since e.dos already names the file: "A.COM
            // cannot be renamed" becomes "cannot be renamed". Without a space, find() gives npos,
            // adding 1 wraps to 0 and the whole text stays.
            e.reason = l.failed ? l.text.substr(l.text.find(' ') + 1) : l.text;
            emit_(std::move(e));
        }
        return !done.empty();
    }

    void folder(const HeldFolder& dir, const fs::path& rel, const std::string& dos, int depth) {
        std::vector<std::string> names = dos::host::listNames(dir->get());
        if (std::any_of(names.begin(), names.end(),
                        [](const std::string& n) { return isAsideName(n); }) &&
            restoreLeftovers(dir->get(), dos)) {
            // Restoring changes names in the folder, so the first listing no longer holds.
            names = dos::host::listNames(dir->get());
        }
        std::vector<std::pair<std::string, std::string>> sorted;
        sorted.reserve(names.size());
        for (auto& n : names) {
            // upper(n) has made its copy before the pair is built, and only then is n moved from.
            sorted.emplace_back(upper(n), std::move(n));
        }
        // Sorted by the upper-case name, then by the name itself, so the order does not depend on
        // how the folder lists them: "b.txt", "a.txt", "A.TXT" come out as "A.TXT", "a.txt",
        // "b.txt".
        std::sort(sorted.begin(), sorted.end());
        names.clear();
        for (const auto& entry : sorted) {
            names.push_back(entry.second);
        }
        // Runs parallel to `names`, index for index, so `names` must not be reordered or shortened
        // after this.
        const std::vector<std::string> shown = shownNames(names);
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            // Looked at before each name, so a stop unwinds the recursion: the inner folder
            // returns and each outer one ends at its next name. Relaxed order is enough, as no
            // other data is read on the strength of the flag.
            if (stop_.load(std::memory_order_relaxed)) {
                return;
            }
            const std::string childDos = joinDos(dos, shown[i]);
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
                // From here on `st` describes the link's target, so the exclusion, the folder test
                // and the visited_ mark apply to what is reached, not to the link.
                if (!to || ::fstat(to.get(), &st) != 0) {
                    skip(childDos, errno == EXDEV ? "a link that leads outside the drive"
                                                  : "a link that leads nowhere");
                    continue;
                }
                // Compared by device and inode, so an excluded file is recognised under another
                // name or through a link.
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
            // The name may have been swapped for a link since fstatat(); O_NOFOLLOW makes the open
            // fail then, rather than follow a link that skipped the checks above.
            Fd sub(::openat(dir->get(), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat now {};
            // Asked again of the open handle, so that visited_ records the folder that will be
            // listed and not the one the name stood for a moment ago.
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
    // Device and inode together, since inode numbers repeat from one file system to another.
    std::set<std::pair<dev_t, ino_t>> visited_;
    unsigned long matched_ = 0;
};

}  // namespace

long heldFolders() {
    return g_held.load();
}

// Callers pass the path hostPathOf() gives for an open handle, so links on the way are already
// resolved.
bool isSystemFolder(const fs::path& p) {
    static const fs::path kSystem[] = {"/proc", "/sys", "/dev"};
    return std::any_of(std::begin(kSystem), std::end(kSystem),
                       [&](const fs::path& s) { return dos::host::within(p, s); });
}

fs::path hostPathOf(int fd) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    std::error_code ec;
    // The kernel keeps this link at the object's present path, and it works for O_PATH handles
    // too. On failure the result is an empty path.
    fs::path p = fs::read_symlink(self, ec);
    return ec ? fs::path() : p;
}

unsigned long walkTree(const fs::path& start, const std::string& dos, const TreeOptions& options,
                       const std::function<void(TreeEntry&&)>& emit,
                       const std::atomic<bool>& stop) {
    Walker walker(options, emit, stop);
    walker.start(start, dos);
    return walker.matched();
}

std::string pseudoFileSystem(int fd) {
    struct statfs sf {};
    // A file system that cannot be asked counts as an ordinary one, and the walk goes on into it.
    if (::fstatfs(fd, &sf) != 0) {
        return {};
    }
    // File systems that show the kernel's state as files: endless, blocking or changing files,
    // never a user's.
    static const std::pair<unsigned long, const char*> kPseudo[] = {
        {PROC_SUPER_MAGIC, "proc"},     {SYSFS_MAGIC, "sysfs"},
        {DEVPTS_SUPER_MAGIC, "devpts"}, {DEBUGFS_MAGIC, "debugfs"},
        {TRACEFS_MAGIC, "tracefs"},     {SECURITYFS_MAGIC, "securityfs"},
        {CGROUP_SUPER_MAGIC, "cgroup"}, {CGROUP2_SUPER_MAGIC, "cgroup2"},
        {BPF_FS_MAGIC, "bpf"},          {PSTOREFS_MAGIC, "pstore"},
        {0x62656570UL, "configfs"},     {0x19800202UL, "mqueue"},
        {HUGETLBFS_MAGIC, "hugetlbfs"}, {EFIVARFS_MAGIC, "efivarfs"},
        {0x65735543UL, "fusectl"},      {BINFMTFS_MAGIC, "binfmt_misc"},
        {NSFS_MAGIC, "nsfs"},           {SELINUX_MAGIC, "selinuxfs"},
        {SMACK_MAGIC, "smackfs"},       {RDTGROUP_SUPER_MAGIC, "resctrl"},
    };
    const auto type = static_cast<unsigned long>(sf.f_type);
    for (const auto& [magic, name] : kPseudo) {
        if (type == magic) {
            return name;
        }
    }
    // devtmpfs shares its magic with tmpfs, which holds real files: the mount table tells them
    // apart.
    if (type == TMPFS_MAGIC) {
        // An older kernel may succeed without filling in the mount ID, so the mask is checked
        // before the field is used. Without an ID the folder is taken for tmpfs and walked.
        struct statx sx {};
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 &&
            (sx.stx_mask & STATX_MNT_ID) != 0 && mountType(sx.stx_mnt_id) == "devtmpfs") {
            return "devtmpfs";
        }
    }
    return {};
}

std::vector<std::string> shownNames(const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    shown.reserve(names.size());
    // Groups the indexes by the text a reader would see, so names that differ in case, or in
    // characters printable() shows alike, land in one group.
    std::map<std::string, std::vector<size_t>> alike;
    for (size_t i = 0; i < names.size(); ++i) {
        shown.push_back(printable(upper(names[i])));
        alike[shown.back()].push_back(i);
    }
    for (const auto& [text, group] : alike) {
        if (group.size() < 2) {
            continue;
        }
        // Their own spellings, where those tell them apart; else a mark before the extension.
        std::set<std::string> own;
        for (size_t i : group) {
            own.insert(printable(names[i]));
        }
        // All or nothing for a group: "a.txt" and "A.TXT" both read "A.TXT" in capitals, but their
        // own spellings differ, so each is shown as it is spelled. If even two spellings print
        // alike, the whole group gets marks.
        const bool distinct = own.size() == group.size();
        // Runs on through the group, so no mark is given twice: two names that read "A.TXT" become
        // "A~1.TXT" and "A~2.TXT", or "A~2.TXT" and "A~3.TXT" when the folder already has an
        // "A~1.TXT".
        unsigned n = 0;
        for (size_t i : group) {
            if (distinct) {
                shown[i] = printable(names[i]);
                continue;
            }
            // A mark another name of the folder already reads as is passed over.
            const size_t dot = text.rfind('.');
            std::string marked;
            do {
                const std::string mark = "~" + std::to_string(++n);
                // A leading dot does not start an extension: ".PROFILE" becomes ".PROFILE~1", as a
                // name without a dot would.
                marked = dot == std::string::npos || dot == 0
                             ? text + mark
                             : text.substr(0, dot) + mark + text.substr(dot);
            } while (alike.count(marked) != 0);
            shown[i] = marked;
        }
    }
    return shown;
}

}  // namespace scanpm
