// VER and SYS: the commands that tell about or hand on the system itself. The DOS version and
// the folder of the system files come from the settings of the working folder.
#include <sys/stat.h>

#include <system_error>

#include "dos/settings.h"
#include "tools/command/internal_commands.h"

namespace command {

namespace fs = std::filesystem;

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

}  // namespace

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
    static const char* const kFiles[] = {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"};
    std::error_code ec;
    std::vector<fs::path> sources;
    for (const char* name : kFiles) {
        fs::path p = dos::entryIn(*sysFiles, name);
        if (!fs::is_regular_file(p, ec)) {
            printLine("No system on default drive");
            return 1;
        }
        sources.push_back(p);
    }
    // The interpreter that runs, and the program's own, are never replaced: checked for every
    // file before the first one is written.
    for (const char* file : kFiles) {
        dos::Resolved to = dos::resolve(std::string{parts.drive, ':', '\\'} + file);
        if (to.found() && dos::isProgramInUse(to.path)) {
            printLine("Access denied - " + std::string(file) +
                      " is a program in use; no system transferred");
            return 1;
        }
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        std::string name = std::string{parts.drive, ':', '\\'} + kFiles[i];
        dos::Resolved to = dos::resolve(name);
        std::string error;
        // An old system file is replaced even when read-only, as SYS does; a link there keeps
        // its target's attributes (the target is never changed).
        if (to.isFile() && readOnly(to.path) && !fs::is_symlink(to.path, ec)) {
            ::chmod(to.path.c_str(), 0644);
        }
        if (to.status != dos::Lookup::NotFound && !to.isFile()) {
            printLine("Access denied");
            return 1;
        }
        if (!copyFile(sources[i], to, error)) {
            printLine(error);
            return 1;
        }
    }
    printLine("System transferred");
    return 0;
}

}  // namespace command
