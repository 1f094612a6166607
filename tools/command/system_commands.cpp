// VER and SYS: the commands that tell about or hand on the system itself. The DOS version and
// the folder of the system files come from the settings of the working folder.
#include <fcntl.h>
#include <sys/stat.h>

#include "dos/host_file.h"
#include "dos/settings.h"
#include "dos/wipe_guard.h"
#include "tools/command/command_table.h"
#include "tools/command/drives.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace command {

namespace {

std::string productName(std::string_view version) {
    std::string_view major = version.substr(0, 4);
    if (major == "4.00") {
        return "Windows 95";
    }
    if (major == "4.10") {
        return "Windows 98";
    }
    if (major == "4.90") {
        return "Windows Millennium";
    }
    return "Windows";
}

// The files a boot disk starts from. IO.SYS and MSDOS.SYS leave SYS read-only, as a start-up disk
// of every Windows 9x and ME carries them; COMMAND.COM stays writable.
struct SystemFile {
    const char* name;
    bool readOnly;
};
constexpr SystemFile kSystemFiles[] = {
    {"IO.SYS", true},
    {"MSDOS.SYS", true},
    {"COMMAND.COM", false},
};

// Puts one system file in place on the target drive, whole, through held handles: the new file is
// made beside the old entry (O_EXCL, O_NOFOLLOW), given its attribute on that handle and renamed
// over the entry. An old system file is replaced even when read-only, as SYS does; a link there is
// replaced itself, so nothing it points to (on the drive or off it) is written or changed. False
// with DOS's message when it cannot.
bool transferFile(int from, const SystemFile& file, const dos::Resolved& to, std::string& error) {
    std::optional<dos::host::Place> place = dos::host::placeOf(to);
    if (!place) {
        error = msg::kAccessDenied;
        return false;
    }
    // Asked again of the entry that is replaced: it may have changed since the first look.
    if (dos::isProgramInUse(*place)) {
        error = msg::programInUse(file.name, "no system transferred");
        return false;
    }
    switch (dos::host::writeTarget(*place)) {
        case dos::host::WriteTarget::New:
        case dos::host::WriteTarget::File:
        case dos::host::WriteTarget::ReadOnly:
            break;
        default:
            error = msg::kAccessDenied;
            return false;
    }
    struct stat source {};
    if (::fstat(from, &source) != 0) {
        error = msg::kNoSystem;
        return false;
    }
    mode_t mode = (source.st_mode & 0777) | S_IWUSR;
    if (file.readOnly) {
        mode &= ~mode_t{0222};
    }
    dos::host::Replacement out(std::move(*place), mode);
    if (!out.ok()) {
        error = out.error() == EACCES ? msg::kAccessDenied : msg::kFileCreationError;
        return false;
    }
    if (!dos::host::copyInto(from, out) || !out.commit()) {
        error = msg::kInsufficientDiskSpace;
        return false;
    }
    return true;
}

// Callers find the version by looking for "Ver" and reading the characters after it, so the
// form "[Version X.YY...]" stays exactly as it is.
int cmdVer(Interpreter&, const Command&) {
    const std::string& version = dos::activeSettings().dosVersion;
    printLine();
    printLine(productName(version) + " [Version " + version + "]");
    printLine();
    return 0;
}

int cmdSys(Interpreter&, const Command& cmd) {
    // Its row sees that a word is there; an empty one ("") names no drive either.
    std::string target;
    for (const auto& a : cmd.params) {
        if (!a.empty()) {
            target = a;
            break;
        }
    }
    if (target.empty()) {
        printLine(msg::kRequiredParameterMissing);
        return 1;
    }
    if (reportBadDrive(target)) {
        return 1;
    }
    dos::DosPathParts parts = dos::splitDosPath(target);
    if (parts.drive == 0) {
        printLine(msg::kInvalidDrive);
        return 1;
    }
    const auto& sysFiles = dos::activeSettings().sysFiles;
    if (!sysFiles) {
        printLine(msg::kNoSystemFilesSet);
        return 1;
    }
    // Every source is opened before anything is written, so a set that lacks one changes nothing.
    std::vector<dos::host::Fd> sources;
    for (const SystemFile& file : kSystemFiles) {
        dos::host::Fd in(::open(dos::entryIn(*sysFiles, file.name).c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            printLine(msg::kNoSystem);
            return 1;
        }
        sources.push_back(std::move(in));
    }
    // The interpreter that runs, and the program's own, are never replaced: checked for every
    // file before the first one is written.
    for (const SystemFile& file : kSystemFiles) {
        dos::Resolved to = dos::resolve(std::string{parts.drive, ':', '\\'} + file.name);
        const auto place = to.found() ? dos::host::placeOf(to) : std::nullopt;
        if (place && dos::isProgramInUse(*place)) {
            printLine(msg::programInUse(file.name, "no system transferred"));
            return 1;
        }
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string name = std::string{parts.drive, ':', '\\'} + kSystemFiles[i].name;
        const dos::Resolved to = dos::resolve(name);
        if (to.status != dos::Lookup::Found && to.status != dos::Lookup::NotFound) {
            printLine(dos::host::lookupMessage(to.status, name, parts.drive));
            return 1;
        }
        std::string error;
        if (!transferFile(sources[i].get(), kSystemFiles[i], to, error)) {
            printLine(error);
            return 1;
        }
    }
    printLine(msg::kSystemTransferred);
    return 0;
}

}  // namespace

// The commands of this family, in the interpreter's table.
std::span<const InternalCommand> systemCommands() {
    static constexpr InternalCommand kCommands[] = {
        {.name = "SYS", .run = cmdSys, .switches = Switches::Ignored, .minArgs = 1},
        {.name = "VER", .run = cmdVer},
    };
    return kCommands;
}

}  // namespace command
