// The current folder of each drive. DOS keeps one per drive: switching to a drive lands in the
// folder it last had, and CD with a drive letter changes that drive's folder without switching
// to it. The current drive's folder is the process's current folder; the others live here for as
// long as the interpreter does.
#include <unistd.h>

#include <cctype>
#include <system_error>

#include "dos/names.h"
#include "dos/settings.h"
#include "tools/command/interpreter.h"

namespace command {

namespace fs = std::filesystem;

namespace {

const std::optional<fs::path>& driveRoot(char drive) {
    return dos::activeSettings().drives[static_cast<size_t>(drive - 'A')];
}

size_t slot(char drive) {
    return static_cast<size_t>(drive - 'A');
}

}  // namespace

std::string dosFolderName(char drive, const fs::path& folder) {
    return dos::toDosPath(folder, drive).value_or(std::string{drive, ':', '\\'});
}

Interpreter::Interpreter() : drive_(dos::currentDrive()) {}

fs::path Interpreter::hostFolder(char drive) const {
    const auto& root = driveRoot(drive);
    if (!root) {
        return {};
    }
    if (drive == drive_) {
        std::error_code ec;
        fs::path here = fs::current_path(ec);
        return ec ? *root : here;
    }
    return folders_[slot(drive)].empty() ? *root : folders_[slot(drive)];
}

std::string Interpreter::currentFolder(char drive) const {
    return dosFolderName(drive, hostFolder(drive));
}

bool Interpreter::setFolder(char drive, const fs::path& folder) {
    if (!driveRoot(drive)) {
        return false;
    }
    if (drive == drive_) {
        return ::chdir(folder.c_str()) == 0;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return false;
    }
    folders_[slot(drive)] = folder;
    return true;
}

bool Interpreter::switchDrive(char drive) {
    const auto& root = driveRoot(drive);
    if (!root) {
        return false;
    }
    if (drive == drive_) {
        return true;
    }
    fs::path left = hostFolder(drive_);  // empty when the current drive is not mapped
    fs::path target = hostFolder(drive);
    if (::chdir(target.c_str()) != 0 && ::chdir(root->c_str()) != 0) {
        return false;
    }
    folders_[slot(drive_)] = left;
    folders_[slot(drive)].clear();
    drive_ = drive;
    return true;
}

std::string Interpreter::fullName(std::string_view dosName) const {
    dos::DosPathParts parts = dos::splitDosPath(dosName);
    if (parts.drive == 0) {
        return parts.rooted ? std::string{drive_, ':'} + std::string(dosName)
                            : std::string(dosName);
    }
    if (parts.rooted || parts.drive == drive_ || !driveRoot(parts.drive)) {
        return std::string(dosName);
    }
    std::string folder = currentFolder(parts.drive);
    std::string_view rest = dosName.substr(2);
    if (rest.empty()) {
        return folder;
    }
    if (folder.back() != '\\') {
        folder += '\\';
    }
    return folder + std::string(rest);
}

}  // namespace command
