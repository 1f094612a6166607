// Every message of COMMAND.COM's own, spelt once: DOS's wording, which batch files and the
// programs that run the interpreter look for, so a command names its message and never spells
// it. The messages of a name's lookup ("File not found", "Path not found", "Not ready reading
// drive A", ...) and "Bad command or file name" come from the host-file layer, which every program
// shares.
#pragma once

#include <string>
#include <string_view>

#include "host/messages.h"

namespace command::msg {

// Starting a command.
inline constexpr std::string_view kBadCommand = dos::host::kBadCommand;
inline constexpr std::string_view kInsufficientMemory = "Insufficient memory";
inline constexpr std::string_view kInvalidParameter = "Invalid parameter";
inline constexpr std::string_view kRequiredParameterMissing = "Required parameter missing";
inline constexpr std::string_view kSyntaxError = "Syntax error";
inline constexpr std::string_view kInvalidSwitch = "Invalid switch - ";
inline constexpr std::string_view kGeneralFailure = "General failure";
// A program on a drive that does not let programs run.
inline std::string cannotRun(std::string_view name) {
    return "Cannot run " + std::string(name) +
           ": its drive does not let programs run (mounted noexec)";
}
inline constexpr std::string_view kNoDriveForFolder =
    "The current folder lies on no drive: map a drive to it in ZENTIS.INI";

// Files, folders and drives.
inline constexpr std::string_view kAccessDenied = "Access denied";
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kPathNotFound = "Path not found";
inline constexpr std::string_view kFileCreationError = "File creation error";
inline constexpr std::string_view kInsufficientDiskSpace = "Insufficient disk space";
inline constexpr std::string_view kInvalidDirectory = "Invalid directory";
inline constexpr std::string_view kInvalidDrive = "Invalid drive specification";
inline constexpr std::string_view kDuplicateOrNotFound = "Duplicate file name or file not found";
inline constexpr std::string_view kUnableToCreateDirectory = "Unable to create directory";
// RD's message, on two lines.
inline constexpr std::string_view kBadFolderRemoval1 = "Invalid path, not directory,";
inline constexpr std::string_view kBadFolderRemoval2 = "or directory not empty";
inline constexpr std::string_view kReadError = "Read error - ";
inline constexpr std::string_view kReadFault = "Read fault error reading device ";
inline constexpr std::string_view kWriteFault = "Write fault error writing device ";

// COPY.
inline constexpr std::string_view kCopiedOntoItself = "File cannot be copied onto itself";
inline constexpr std::string_view kDestinationLost = "Content of destination lost before copy";

// DEL and DELTREE.
inline constexpr std::string_view kAllFilesDeleted = "All files in directory will be deleted!";
inline constexpr std::string_view kAreYouSure = "Are you sure (Y/N)?";
// DELTREE's question for each entry, and what it says as it deletes one.
inline std::string deleteQuestion(bool folder, std::string_view shown) {
    return folder
               ? "Delete directory \"" + std::string(shown) + "\" and all its subdirectories? [yn] "
               : "Delete file \"" + std::string(shown) + "\"? [yn] ";
}
// DEL /P, before each file.
inline std::string deleteEachQuestion(std::string_view shown) {
    return std::string(shown) + ",    Delete (Y/N)?";
}
inline std::string deleting(std::string_view shown) {
    return "Deleting " + std::string(shown) + "...";
}

// SYS.
inline constexpr std::string_view kNoSystem = "No system on default drive";
inline constexpr std::string_view kNoSystemFilesSet =
    "No system files set: SYSFILES in ZENTIS.INI names none";
inline constexpr std::string_view kSystemTransferred = "System transferred";

// The interpreter and its batch files.
inline constexpr std::string_view kOutOfEnvironmentSpace = "Out of environment space";
inline constexpr std::string_view kLabelNotFound = "Label not found";
inline constexpr std::string_view kBatchFileMissing = "Batch file missing";
inline constexpr std::string_view kBatchNestedTooDeeply =
    "Batch files nested too deeply - CALL ignored";
inline constexpr std::string_view kTerminateBatchJob = "Terminate batch job (Y/N)? ";
inline constexpr std::string_view kPressAnyKey = "Press any key to continue . . .";
inline constexpr std::string_view kEchoOn = "ECHO is on";
inline constexpr std::string_view kEchoOff = "ECHO is off";
inline constexpr std::string_view kNoPath = "No Path";

// "Access denied - NAME is a program in use; not replaced" and the like: what a copy or SYS
// leaves alone because the machine runs it.
inline std::string programInUse(std::string_view name, std::string_view outcome) {
    return std::string(kAccessDenied) + " - " + std::string(name) + " is a program in use; " +
           std::string(outcome);
}
// "Access denied - NAME".
inline std::string accessDenied(std::string_view name) {
    return std::string(kAccessDenied) + " - " + std::string(name);
}
// "Invalid switch - /X" (or "- +X" for ATTRIB's attributes), the switch as given.
inline std::string invalidSwitch(std::string_view given) {
    return std::string(kInvalidSwitch) + std::string(given);
}

}  // namespace command::msg
