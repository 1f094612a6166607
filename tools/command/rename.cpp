// RENAME/REN: a new name for files and folders in their own folder, never over another entry.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dos/wipe_guard.h"
#include "tools/command/command_table.h"
#include "tools/command/drives.h"
#include "tools/command/file_access.h"
#include "tools/command/keyboard.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace command {

namespace host = dos::host;

namespace {

int cmdRename(Interpreter&, const Command& cmd) {
    const std::string &oldName = cmd.params[0], &newName = cmd.params[1];
    dos::Resolved r = dos::resolve(oldName);
    if (reportBadName(oldName, r)) {
        return 1;
    }
    if (newName.empty() || newName.find_first_of("\\/:") != std::string::npos) {
        printLine(msg::kInvalidParameter);
        return 1;
    }
    std::vector<dos::Resolved> items;
    if (dos::hasWildcards(dos::lastPart(oldName))) {
        std::string folderName = dos::folderPart(oldName);
        dos::Resolved folder = dos::resolve(folderName.empty() ? std::string(".") : folderName);
        for (auto& entry : dos::entriesOf(folder, dos::lastPart(oldName))) {
            if (entry.kind == dos::Kind::File &&
                !host::isReplacementName(entry.path.filename().string())) {
                items.push_back(std::move(entry));
            }
        }
    } else if (r.found()) {
        items.push_back(r);
    }
    if (items.empty()) {
        printLine(msg::kDuplicateOrNotFound);
        return 1;
    }
    int result = 0;
    for (const dos::Resolved& item : items) {
        // A drive's root, a current folder or a folder above one, or what holds the working
        // folder, keeps its name.
        if (item.isFolder() && (item.isRoot() || dos::holdsCurrentFolder(item.folder) ||
                                dos::wipeGuard(item.folder) != dos::WipeGuard::None)) {
            printLine(msg::kAccessDenied);
            result = 1;
            continue;
        }
        auto from = host::placeOf(item);
        struct stat own {};
        if (!from || !host::statEntry(*from, own)) {
            printLine(msg::kDuplicateOrNotFound);
            result = 1;
            continue;
        }
        const std::string to =
            dos::hasWildcards(newName) ? dos::applyPattern(newName, from->name) : newName;
        auto dest = to.find('\0') == std::string::npos ? host::placeIn(from->folder.get(), to)
                                                       : std::nullopt;
        // A device name would make a file no DOS name can reach again. A name differing only in
        // case from the entry itself is a rename of its spelling; any other entry of that name,
        // in whatever case, is a duplicate.
        bool taken = !dest || dos::deviceOf(to) != dos::Device::None;
        bool exact = false;
        for (const auto& variant : host::caseVariants(from->folder.get(), to)) {
            struct stat st {};
            auto v = host::placeIn(from->folder.get(), variant);
            const bool self =
                v && host::statEntry(*v, st) && st.st_dev == own.st_dev && st.st_ino == own.st_ino;
            taken = taken || !self;
            exact = exact || variant == to;
        }
        if (taken) {
            printLine(msg::kDuplicateOrNotFound);
            result = 1;
            continue;
        }
        // Only the entry itself may stand at the new name (a file system that ignores case):
        // then the rename goes over it; otherwise nothing there is ever replaced.
        const bool ok =
            exact ? host::renameOver(*from, *dest) : host::renameNoReplace(*from, *dest);
        if (!ok) {
            printLine(errno == EEXIST ? msg::kDuplicateOrNotFound : msg::kAccessDenied);
            result = 1;
        }
    }
    return result;
}

}  // namespace

// The commands of this family, in the interpreter's table.
std::span<const InternalCommand> renameCommands() {
    static constexpr InternalCommand kCommands[] = {
        {.name = "REN",
         .aliases = {"RENAME"},
         .run = cmdRename,
         .switches = Switches::Ignored,
         .minArgs = 2},
    };
    return kCommands;
}

}  // namespace command
