// VER and SYS: the commands that tell about or hand on the system itself. The DOS version and
// the folder of the system files come from the settings of the working folder.
#include <system_error>

#include "dos/names.h"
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
    fs::path root = *dos::activeSettings().drives[static_cast<size_t>(parts.drive - 'A')];
    static const char* const kFiles[] = {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"};
    const auto& sysFiles = dos::activeSettings().sysFiles;
    std::error_code ec;
    std::vector<fs::path> sources;
    for (const char* name : kFiles) {
        fs::path p = sysFiles ? dos::entryIn(*sysFiles, name) : fs::path();
        if (!sysFiles || !fs::is_regular_file(p, ec)) {
            printLine("No system on default drive");
            return 1;
        }
        sources.push_back(p);
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        fs::path to = dos::entryIn(root, kFiles[i]);
        fs::remove(to, ec);  // an old system file may be read-only
        std::string error;
        if (!copyFileBytes(sources[i], to, error)) {
            printLine(error);
            return 1;
        }
    }
    printLine("System transferred");
    return 0;
}

}  // namespace command
