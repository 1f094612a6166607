// VER and SYS: the commands that tell about or hand on the system itself. The DOS version and
// the folder of the system files come from the settings of the working folder.
#include <fcntl.h>
#include <sys/stat.h>

#include "dos/host_file.h"
#include "dos/settings.h"
#include "tools/command/command_table.h"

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
        error = "Access denied";
        return false;
    }
    // Asked again of the entry that is replaced: it may have changed since the first look.
    if (dos::isProgramInUse(*place)) {
        error = "Access denied - " + std::string(file.name) +
                " is a program in use; no system transferred";
        return false;
    }
    switch (dos::host::writeTarget(*place)) {
        case dos::host::WriteTarget::New:
        case dos::host::WriteTarget::File:
        case dos::host::WriteTarget::ReadOnly:
            break;
        default:
            error = "Access denied";
            return false;
    }
    struct stat source {};
    if (::fstat(from, &source) != 0) {
        error = "No system on default drive";
        return false;
    }
    mode_t mode = (source.st_mode & 0777) | S_IWUSR;
    if (file.readOnly) {
        mode &= ~mode_t{0222};
    }
    dos::host::Replacement out(std::move(*place), mode);
    if (!out.ok()) {
        error = out.error() == EACCES ? "Access denied" : "File creation error";
        return false;
    }
    if (!dos::host::copyInto(from, out) || !out.commit()) {
        error = "Insufficient disk space";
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
    std::string target;
    for (const auto& a : cmd.args) {
        if (!a.empty() && a[0] != '/') {
            target = a;
            break;
        }
    }
    if (target.empty()) {
        printLine("Required parameter missing");
        return 1;
    }
    if (reportBadDrive(target)) {
        return 1;
    }
    dos::DosPathParts parts = dos::splitDosPath(target);
    if (parts.drive == 0) {
        printLine("Invalid drive specification");
        return 1;
    }
    const auto& sysFiles = dos::activeSettings().sysFiles;
    if (!sysFiles) {
        printLine("No system files set: SYSFILES in ZENTIS.INI names none");
        return 1;
    }
    // Every source is opened before anything is written, so a set that lacks one changes nothing.
    std::vector<dos::host::Fd> sources;
    for (const SystemFile& file : kSystemFiles) {
        dos::host::Fd in(::open(dos::entryIn(*sysFiles, file.name).c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            printLine("No system on default drive");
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
            printLine("Access denied - " + std::string(file.name) +
                      " is a program in use; no system transferred");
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
    printLine("System transferred");
    return 0;
}

}  // namespace

// The commands of this family, in the interpreter's table.
std::span<const InternalCommand> systemCommands() {
    static constexpr InternalCommand kCommands[] = {
        {"SYS", cmdSys},
        {"VER", cmdVer},
    };
    return kCommands;
}

}  // namespace command
