// ERASE/DEL and DELTREE: removing files and trees, with DOS's wording for each outcome. A
// read-only file stays, a link goes itself, and no wipe reaches a folder the wipe guard keeps
// (dos/wipe_guard.h) or a drive's current folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/tree.h"
#include "host/wipe_guard.h"
#include "tools/command/command_table.h"
#include "tools/command/drives.h"
#include "tools/command/file_access.h"
#include "tools/command/keyboard.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace command {

namespace fs = std::filesystem;
namespace host = dos::host;

namespace {

// True when the pattern names every file of a folder (*.*, ????????.???, *).
bool namesEveryFile(std::string_view pattern) {
    size_t dot = pattern.rfind('.');
    std::string_view base = pattern.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? "*" : pattern.substr(dot + 1);
    auto allWild = [](std::string_view s, bool needStar) {
        bool star = false;
        for (char c : s) {
            if (c != '*' && c != '?') {
                return false;
            }
            star = star || c == '*';
        }
        return !s.empty() && (star || !needStar);
    };
    return allWild(base, false) && allWild(ext, false) &&
           (base.find('*') != std::string_view::npos || base.size() >= 8) &&
           (ext.find('*') != std::string_view::npos || ext.size() >= 3);
}

// Prints on the screen, whatever the output goes to, why a folder is not wiped; true when it
// may not be. The folder is held beneath its drive for the look; `goesItself` when the folder is
// removed too, not only emptied.
bool refuseWipe(const dos::Resolved& folder, std::string_view shown, bool goesItself = false) {
    const host::Fd held = host::openResolved(folder, O_PATH | O_DIRECTORY);
    const dos::WipeGuard why =
        held ? dos::wipeGuard(held.get(), folder.drive, goesItself) : dos::WipeGuard::None;
    if (why == dos::WipeGuard::None) {
        return false;
    }
    printScreen(dos::wipeRefusal(why, shown));
    return true;
}

int cmdDel(Interpreter&, const Command& cmd) {
    const std::string& name = cmd.params[0];
    dos::Resolved r = dos::resolve(name);
    if (reportBadName(name, r)) {
        return 1;
    }
    // Naming a folder means every file in it, as DOS has it.
    const bool folder = r.isFolder() && !dos::hasWildcards(name);
    dos::Expansion e = expandFiles(folder ? name + "\\*.*" : name);
    // /P asks before each file, so the warning for a whole folder is not given then.
    const bool eachAsked = cmd.has('P');
    if (!eachAsked && (folder || namesEveryFile(dos::lastPart(name)))) {
        if (e.folder.isFolder() && refuseWipe(e.folder, name)) {
            return 1;
        }
        if (!e.files.empty()) {
            printLine(msg::kAllFilesDeleted);
            if (!askYesNo(msg::kAreYouSure, true)) {
                return 1;
            }
        }
    }
    if (e.files.empty()) {
        printLine(msg::kFileNotFound);
        return 1;
    }
    int result = 0;
    for (const auto& f : e.files) {
        if (eachAsked) {
            std::string shown = dosFolderName(e.folder.drive, e.folder.folder);
            if (shown.back() != '\\') {
                shown += '\\';
            }
            if (!askYesNo(msg::deleteEachQuestion(shown + upper(f.filename().string())), true)) {
                if (ctrlCPressed()) {
                    return 1;
                }
                continue;
            }
        }
        // The entry goes from its held folder; a link goes itself, a read-only file stays.
        auto place = host::placeOf(fileIn(e.folder, f));
        struct stat st {};
        if (!place || !host::statEntry(*place, st) || host::readOnly(st) ||
            !host::removeFile(*place)) {
            printLine(msg::kAccessDenied);
            result = 1;
        }
    }
    return result;
}

// One wipe: where it started, and the folders it empties but keeps or never enters.
bool listed(const std::vector<dos::FolderId>& ids, const struct stat& st) {
    return std::find(ids.begin(), ids.end(), dos::FolderId{st.st_dev, st.st_ino}) != ids.end();
}

// DELTREE's rules for the walk: no guarded folder is entered and no mount point crossed, each
// refusal on the screen; current folders are emptied but stay; Ctrl-C stops it.
class Wipe : public host::TreeRemoval {
  public:
    std::vector<dos::FolderId> kept;    // current folders and the folders above them
    std::vector<dos::Guarded> guarded;  // folders no wipe enters (see wipe_guard.h)
    bool refused = false;               // a refusal was shown

    bool mayEnter(int, const struct stat& st, const std::string& shown) override {
        if (const dos::Guarded* g = dos::findGuarded(guarded, st)) {
            printScreen(dos::wipeRefusal(g->why, shown));
            refused = true;
            return false;
        }
        return true;
    }
    void leftMount(const std::string& shown) override {
        printScreen(dos::wipeRefusal(dos::WipeGuard::MountPoint, shown));
        refused = true;
    }
    bool keep(const struct stat& st) override { return listed(kept, st); }
    bool stopped() override { return ctrlCPressed(); }
};

// Every current folder of a drive, and every folder above one: a wipe empties those and keeps
// them, as DOS never removes them.
std::vector<dos::FolderId> keptFolders() {
    std::vector<fs::path> current;
    for (char d = 'A'; d <= 'Z'; ++d) {
        if (dos::driveRoot(d)) {
            current.push_back(dos::currentFolderOf(d));
        }
    }
    std::error_code ec;
    current.push_back(fs::current_path(ec));
    std::vector<dos::FolderId> ids;
    for (const fs::path& c : current) {
        for (fs::path p = c; !p.empty(); p = p.parent_path()) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0) {
                ids.push_back({st.st_dev, st.st_ino});
            }
            if (p == p.root_path()) {
                break;
            }
        }
    }
    return ids;
}

int cmdDeltree(Interpreter&, const Command& cmd) {
    const bool yes = cmd.has('Y');
    int result = 0;
    for (const auto& name : cmd.params) {
        dos::Resolved r = dos::resolve(name);
        if (reportBadName(name, r)) {
            result = 1;
            continue;
        }
        std::string last = dos::lastPart(name);
        std::vector<std::pair<dos::Resolved, std::string>> items;  // entry, name shown
        if (dos::hasWildcards(last) || r.isRoot()) {
            // A drive's root means everything in it; the root itself stays.
            std::string prefix =
                r.isRoot() ? dosFolderName(r.drive, r.folder) : dos::folderPart(name);
            if (r.isRoot() && !prefix.empty() && prefix.back() != '\\') {
                prefix += '\\';
            }
            dos::Resolved folder =
                r.isRoot() ? r : dos::resolve(prefix.empty() ? std::string(".") : prefix);
            if (folder.isFolder() && refuseWipe(folder, r.isRoot() ? prefix : name)) {
                result = 1;
                continue;
            }
            for (auto& entry : dos::entriesOf(folder, r.isRoot() ? "*" : last)) {
                std::string shown = prefix + upper(entry.path.filename().string());
                items.emplace_back(std::move(entry), shown);
            }
        } else if (r.found() && r.kind != dos::Kind::Device) {
            items.emplace_back(r, name);
        }
        for (const auto& [item, shown] : items) {
            std::error_code ec;
            const bool dir = fs::is_directory(fs::symlink_status(item.path, ec));
            if (dir && refuseWipe(item, shown, true)) {
                result = 1;
                continue;
            }
            if (!yes && !askYesNo(msg::deleteQuestion(dir, shown), false)) {
                continue;
            }
            printLine(msg::deleting(shown));
            // The wipe starts in the folder that holds the entry, held beneath its drive from here
            // on.
            Wipe wipe;
            bool removed = false;
            if (auto place = host::placeOf(item)) {
                wipe.kept = keptFolders();
                wipe.guarded = dos::guardedFolders(item.drive);
                removed = host::removeTree(place->folder.get(), place->name, wipe, shown);
            }
            if (!removed) {
                if (ctrlCPressed()) {
                    return 1;
                }
                if (!wipe.refused && !dos::holdsCurrentFolder(item.path)) {
                    printLine(msg::kAccessDenied);
                }
                result = 1;
            }
        }
    }
    return result;
}

}  // namespace

// The commands of this family, in the interpreter's table.
std::span<const InternalCommand> deleteCommands() {
    static constexpr InternalCommand kCommands[] = {
        {.name = "DEL",
         .aliases = {"ERASE"},
         .run = cmdDel,
         .switches = Switches::Ignored,
         .known = "P",
         .minArgs = 1},
        {.name = "DELTREE",
         .run = cmdDeltree,
         .switches = Switches::Ignored,
         .known = "Y",
         .minArgs = 1},
    };
    return kCommands;
}

}  // namespace command
