// Redirections: a DOS name or device opened for a command's input or output. Output to a file
// never writes through what the name's lookup did not see: a new file is made with O_EXCL, an old
// one is replaced whole when the command has ended.
#include "tools/command/redirect.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/replace.h"
#include "host/wipe_guard.h"
#include "tools/command/drives.h"
#include "tools/command/file_access.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace command {

namespace host = dos::host;

HandleSwap::~HandleSwap() {
    for (auto [fd, saved] : saved_) {
        ::dup2(saved, fd);
        ::close(saved);
    }
}

void HandleSwap::replace(int fd, int with) {
    saved_.emplace_back(fd, ::fcntl(fd, F_DUPFD_CLOEXEC, 10));
    ::dup2(with, fd);
}

namespace {

std::string_view accessDeniedOr(std::string_view otherwise, bool denied) {
    return denied ? msg::kAccessDenied : otherwise;
}

// The new text of `>>` when the old file cannot be appended to through its own handle: the old
// text first (read through the name, a link included), in a replacement of the name.
std::unique_ptr<host::Replacement> appendCopy(const dos::Resolved& r, host::Place place) {
    host::Fd old = openForReading(r);
    struct stat st {};
    const mode_t mode =
        old && ::fstat(old.get(), &st) == 0 ? (st.st_mode & 0777) | S_IWUSR : host::newFileMode();
    auto copy = std::make_unique<host::Replacement>(std::move(place), mode);
    if (!copy->ok() || (old && !host::copyInto(old.get(), *copy))) {
        return nullptr;
    }
    return copy;
}

// NUL and CON take a redirection; any other device is reported as DOS reports it.
std::optional<OpenTarget> openDevice(const Redirect& redirect, dos::Device device) {
    const bool input = redirect.kind == Redirect::Input;
    OpenTarget t;
    switch (device) {
        case dos::Device::Nul:
            t.fd = host::Fd(::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
            return t;
        case dos::Device::Con:
            t.fd = host::Fd(::fcntl(input ? keyboardFd() : screenFd(), F_DUPFD_CLOEXEC, 10));
            return t;
        default:
            printLine(std::string(input ? msg::kReadFault : msg::kWriteFault) +
                      dos::deviceName(redirect.target));
            return std::nullopt;
    }
}

// The output of a command into the file `place` names (`r` its lookup): a new file at once, an
// old one by a replacement, or with >> appended to.
std::optional<OpenTarget> openOutputFile(const Redirect& redirect, const dos::Resolved& r,
                                         host::Place place) {
    OpenTarget t;
    struct stat st {};
    switch (host::writeTarget(place, &st)) {
        case host::WriteTarget::New:
            // Nothing to keep: the file is made at once, as DOS shows it while the command runs
            // (DIR > LIST.TXT lists it); never through anything put there since the look.
            t.fd =
                host::openEntry(place, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, host::newFileMode());
            if (!t.fd) {
                printLine(accessDeniedOr(msg::kFileCreationError, errno == EACCES));
                return std::nullopt;
            }
            return t;
        case host::WriteTarget::File:
            if (redirect.kind == Redirect::Append) {
                // A regular file of one link takes the text through its own handle; anything
                // else (a link, a second hard link) is replaced by a copy with the text added.
                t.fd = host::openAppend(place);
                if (!t.fd) {
                    t.replacement = appendCopy(r, std::move(place));
                    if (!t.replacement) {
                        printLine(msg::kFileCreationError);
                        return std::nullopt;
                    }
                }
                return t;
            }
            break;
        case host::WriteTarget::ReadOnly:
        case host::WriteTarget::Folder:
        case host::WriteTarget::Device:
        case host::WriteTarget::Other:
            printLine(msg::kAccessDenied);
            return std::nullopt;
    }
    const mode_t mode = S_ISREG(st.st_mode) ? (st.st_mode & 0777) | S_IWUSR : host::newFileMode();
    t.replacement = std::make_unique<host::Replacement>(std::move(place), mode);
    if (!t.replacement->ok()) {
        printLine(accessDeniedOr(msg::kFileCreationError, t.replacement->error() == EACCES));
        return std::nullopt;
    }
    return t;
}

}  // namespace

std::optional<OpenTarget> openTarget(const Redirect& redirect) {
    dos::Resolved r = dos::resolve(redirect.target);
    if (reportBadName(redirect.target, r)) {
        return std::nullopt;
    }
    if (r.isDevice()) {
        return openDevice(redirect, r.device);
    }
    if (redirect.kind == Redirect::Input) {
        OpenTarget t;
        t.fd = r.isFile() ? openForReading(r) : host::Fd();
        if (!t.fd) {
            printLine(msg::kFileNotFound);
            return std::nullopt;
        }
        return t;
    }
    // Only a file, or a name not yet taken in an existing folder, takes the output; a folder, a
    // FIFO or anything else that is no file is refused at once, never waited on.
    std::optional<host::Place> place;
    if (r.status == dos::Lookup::NotFound || r.isFile()) {
        place = host::placeOf(r);
    }
    if (!place) {
        printLine(accessDeniedOr(msg::kFileCreationError, r.found()));
        return std::nullopt;
    }
    // The running interpreter and the program's own executables take no output, as COPY
    // replaces none of them: replaced or appended to, every later command would fail.
    if (dos::isProgramInUse(*place)) {
        printLine(msg::kAccessDenied);
        return std::nullopt;
    }
    return openOutputFile(redirect, r, std::move(*place));
}

int pipeFile() {
    // DOS keeps what one command of a pipe writes in a temporary file for the next to read. A
    // file in memory, with no name: no temporary folder is needed (a full or read-only one does
    // not stop a pipe) and nothing is left behind.
    int fd = ::memfd_create("pipe", MFD_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pipeXXXXXX";
    fd = ::mkstemp(name.data());
    if (fd >= 0) {
        ::unlink(name.c_str());
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
}

}  // namespace command
