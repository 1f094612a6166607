// ATTRIB: the read-only attribute, shown and set on the entry itself, never through a link.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tools/command/command_table.h"
#include "tools/command/drives.h"
#include "tools/command/file_access.h"
#include "tools/command/keyboard.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace command {

namespace host = dos::host;

namespace {

// Sets an entry's permission bits in its held folder, never through a link: where the system
// cannot refuse the link itself, the entry is opened without following one and changed by handle.
bool changeMode(const host::Place& p, mode_t mode) {
    if (::fchmodat(p.folder.get(), p.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOTSUP) {
        return false;
    }
    for (int access : {O_RDONLY, O_WRONLY}) {
        host::Fd f = host::openEntry(p, access | O_NONBLOCK | O_NOCTTY);
        if (f) {
            return ::fchmod(f.get(), mode) == 0;
        }
    }
    return false;
}

// A file with a second hard link shares its attributes with that link, which may lie outside the
// drive: the entry is made a file of its own (same text, same times) with the new mode instead.
bool changeOwnMode(const host::Place& p, mode_t mode) {
    host::Fd old = host::openEntry(p, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (!old || ::fstat(old.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    ::fcntl(old.get(), F_SETFL, 0);
    auto target = host::placeIn(p.folder.get(), p.name);
    if (!target) {
        return false;
    }
    host::Replacement copy(std::move(*target), mode);
    if (!copy.ok() || !host::copyInto(old.get(), copy)) {
        return false;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(copy.fd(), times);
    return copy.commit();
}

int cmdAttrib(Interpreter&, const Command& cmd) {
    int makeReadOnly = 0;  // +1 for +R, -1 for -R
    std::vector<std::string> names;
    for (const auto& a : cmd.params) {
        if (a.size() == 2 && (a[0] == '+' || a[0] == '-')) {
            char what = dos::upperChar(a[1]);
            if (what == 'R') {
                makeReadOnly = a[0] == '+' ? 1 : -1;
            } else if (what != 'H' && what != 'S' && what != 'A') {
                printLine(msg::invalidSwitch(a));
                return 1;
            }
        } else {
            names.push_back(a);
        }
    }
    if (names.empty()) {
        names.push_back("*.*");
    }
    int result = 0;
    for (const auto& name : names) {
        dos::Resolved r = dos::resolve(name);
        if (reportBadName(name, r)) {
            result = 1;
            continue;
        }
        dos::Expansion e = expandFiles(name);
        if (e.files.empty()) {
            printLine(host::lookupMessage(dos::Lookup::NotFound, name));
            result = 1;
            continue;
        }
        for (const auto& f : e.files) {
            auto place = host::placeOf(fileIn(e.folder, f));
            struct stat own {
            }, st{};
            if (!place || !host::statEntry(*place, own)) {
                continue;
            }
            if (makeReadOnly != 0) {
                // An attribute is the entry's own; a link's target is never changed through it.
                mode_t mode =
                    makeReadOnly > 0 ? (own.st_mode & ~mode_t{0222}) : (own.st_mode | S_IWUSR);
                const bool shared = S_ISREG(own.st_mode) && own.st_nlink > 1;
                if (S_ISLNK(own.st_mode) || !(shared ? changeOwnMode(*place, mode & 0777)
                                                     : changeMode(*place, mode & 07777))) {
                    printLine(msg::accessDenied(f.filename().string()));
                    result = 1;
                }
                continue;
            }
            // The listing shows what the name reads, through a link.
            if (::fstatat(place->folder.get(), place->name.c_str(), &st, 0) != 0) {
                continue;
            }
            std::string line(11, ' ');
            if (host::readOnly(st)) {
                line[5] = 'R';
            }
            auto dosName = dos::toDosPath(f);
            printLine(line + (dosName ? *dosName : upper(f.filename().string())));
        }
    }
    return result;
}

}  // namespace

// The commands of this family, in the interpreter's table. +R and -R are read by the handler:
// they are attributes, not switches.
std::span<const InternalCommand> attribCommands() {
    static constexpr InternalCommand kCommands[] = {
        {.name = "ATTRIB", .run = cmdAttrib, .switches = Switches::Ignored},
    };
    return kCommands;
}

}  // namespace command
