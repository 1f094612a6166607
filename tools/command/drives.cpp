// Each drive's current folder as the prompt and CD show it, and DOS's messages for a name on a
// drive that has no disk or no folder. The folders themselves are kept by the dos library, so
// every name a command resolves sees the same ones.
#include "tools/command/drives.h"

#include "dos/host_file.h"
#include "tools/command/interpreter.h"
#include "tools/command/output.h"

namespace command {

namespace fs = std::filesystem;
namespace host = dos::host;

std::string dosFolderName(char drive, const fs::path& folder) {
    return dos::toDosPath(folder, drive).value_or(std::string{drive, ':', '\\'});
}

std::string Interpreter::currentFolder(char drive) const {
    return dosFolderName(drive, dos::currentFolderOf(drive));
}

bool reportBadName(std::string_view dosName, const dos::Resolved& r) {
    switch (r.status) {
        case dos::Lookup::NotReady:
        case dos::Lookup::BadDrive:
        case dos::Lookup::BadName:
            printLine(host::lookupMessage(r.status, dosName, r.drive));
            return true;
        default:
            return false;
    }
}

bool reportBadDrive(std::string_view dosName) {
    dos::DosPathParts parts = dos::splitDosPath(dosName);
    if (dosName.find('\0') != std::string_view::npos) {
        return reportBadName(dosName, dos::resolve(dosName));
    }
    if (parts.drive == 0 || (dos::driveRoot(parts.drive) && host::driveReady(parts.drive))) {
        return false;
    }
    dos::Resolved r;
    r.drive = parts.drive;
    // A mapped drive whose folder is gone, or is no folder, has no disk in it.
    r.status = parts.drive == 'A' || parts.drive == 'B' || dos::driveRoot(parts.drive)
                   ? dos::Lookup::NotReady
                   : dos::Lookup::BadDrive;
    return reportBadName(dosName, r);
}

}  // namespace command
