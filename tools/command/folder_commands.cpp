// TYPE, MD/MKDIR and RD/RMDIR: showing a file, and making and removing folders, with DOS's
// messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "host/wipe_guard.h"
#include "tools/command/command_table.h"
#include "tools/command/drives.h"
#include "tools/command/file_access.h"
#include "tools/command/keyboard.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace command {

namespace host = dos::host;

namespace {

void printBadFolderRemoval() {
    printLine(msg::kBadFolderRemoval1);
    printLine(msg::kBadFolderRemoval2);
}

// The first argument of a command that needs one (its row sees that it is there), resolved;
// nullopt after DOS's message when it lies on a drive without a disk.
std::optional<dos::Resolved> resolveArgument(const Command& cmd) {
    dos::Resolved r = dos::resolve(cmd.params[0]);
    if (reportBadName(cmd.params[0], r)) {
        return std::nullopt;
    }
    return r;
}

int cmdType(Interpreter&, const Command& cmd) {
    const auto found = resolveArgument(cmd);
    if (!found) {
        return 1;
    }
    const std::string& name = cmd.params[0];
    const dos::Resolved& r = *found;
    if (r.isDevice() && r.device == dos::Device::Nul) {
        return 0;
    }
    host::Fd file = r.isFile() ? openForReading(r)
                    : r.isDevice() && r.device == dos::Device::Con
                        ? host::Fd(::fcntl(keyboardFd(), F_DUPFD_CLOEXEC, 3))
                        : host::Fd();
    const int fd = file.get();
    if (fd < 0) {
        printLine(host::lookupMessage(dos::Lookup::NotFound, name));
        return 1;
    }
    // The text ends at the first end-of-file mark (character 26), as DOS reads it.
    char buf[65536];
    while (!ctrlCPressed()) {
        ssize_t n = readUnlessCtrlC(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        std::string_view chunk(buf, static_cast<size_t>(n));
        size_t end = chunk.find('\x1a');
        printAsIs(chunk.substr(0, end));
        if (end != std::string_view::npos) {
            break;
        }
    }
    return 0;
}

int cmdMd(Interpreter&, const Command& cmd) {
    const auto found = resolveArgument(cmd);
    if (!found) {
        return 1;
    }
    const std::string& name = cmd.params[0];
    const dos::Resolved& r = *found;
    auto place = r.status == dos::Lookup::NotFound && !dos::hasWildcards(name) ? host::placeOf(r)
                                                                               : std::nullopt;
    if (!place || !host::makeFolder(*place)) {
        printLine(msg::kUnableToCreateDirectory);
        return 1;
    }
    return 0;
}

int cmdRd(Interpreter&, const Command& cmd) {
    const auto found = resolveArgument(cmd);
    if (!found) {
        return 1;
    }
    const std::string& name = cmd.params[0];
    const dos::Resolved& r = *found;
    // No drive's root, no drive's current folder (nor a folder above one) goes away, and a
    // link to a folder is no folder to remove.
    bool removable = r.isFolder() && !dos::hasWildcards(name) && !r.isRoot() &&
                     !dos::holdsCurrentFolder(r.folder) &&
                     dos::wipeGuard(r.folder) == dos::WipeGuard::None;
    auto place = removable ? host::placeOf(r) : std::nullopt;
    struct stat st {};
    if (!place || !host::statEntry(*place, st) || !S_ISDIR(st.st_mode) ||
        !host::removeFolder(*place)) {
        printBadFolderRemoval();
        return 1;
    }
    return 0;
}

}  // namespace

// The commands of this family, in the interpreter's table. None of them knows a switch: TYPE /X
// types a file named /X.
std::span<const InternalCommand> folderCommands() {
    static constexpr InternalCommand kCommands[] = {
        {.name = "MD", .aliases = {"MKDIR"}, .run = cmdMd, .minArgs = 1},
        {.name = "RD", .aliases = {"RMDIR"}, .run = cmdRd, .minArgs = 1},
        {.name = "TYPE", .run = cmdType, .minArgs = 1},
    };
    return kCommands;
}

}  // namespace command
