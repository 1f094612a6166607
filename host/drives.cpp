// The drive state of one program, and its steps (see drives.h).
#include "host/drives.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>

#include "dos/names.h"

namespace dos::host {

namespace {

// The handle of drives.h: the Drives the program's entry made (the innermost one alive). Set and
// put back by Drives itself, on the entry's thread, before and after the threads that read it.
std::atomic<Drives*> gProgramDrives{nullptr};

// Maps a letter of either case to 0 through 25, so 'c' gives 2. The range is not checked here, so
// folderLocked asks driveRoot before it indexes with the result.
size_t slot(char drive) {
    return static_cast<size_t>(upperChar(drive) - 'A');
}

Fd openDrive(char drive) {
    const auto& root = driveRoot(drive);
    if (!root) {
        // No system call has failed at this point, so errno is set by hand: callers read the
        // reason from it whichever way the open failed.
        errno = ENOENT;
        return Fd();
    }
    return Fd(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

// Drives nest like a stack through outer_, so they must be destroyed in the reverse order of their
// making.
Drives::Drives() : outer_(gProgramDrives.load()) {
    gProgramDrives = this;
}

Drives::~Drives() {
    gProgramDrives = outer_;
}

Drives* Drives::ofProgram() {
    return gProgramDrives.load();
}

Result<int> Drives::folder(char drive) {
    const std::lock_guard lock(mutex_);
    if (innermost_ == nullptr) {
        return Errno{EBADF};
    }
    return innermost_->folderLocked(drive);
}

void Drives::releaseStep() {
    const std::lock_guard lock(mutex_);
    if (innermost_ != nullptr) {
        innermost_->releaseLocked();
    }
}

// The caller gets a duplicate, which stays open when the step releases its own handle or ends.
Fd Drives::folderToHold(char drive) {
    const std::lock_guard lock(mutex_);
    if (innermost_ == nullptr) {
        return openDrive(drive);
    }
    const Result<int> fd = innermost_->folderLocked(drive);
    if (!fd) {
        errno = fd.error();
        return Fd();
    }
    return Fd(::fcntl(*fd, F_DUPFD_CLOEXEC, 0));
}

// Inside a step the folder opened for this check stays held for the step's later use; outside one
// the handle is closed at once.
bool Drives::ready(char drive) {
    const std::lock_guard lock(mutex_);
    return innermost_ == nullptr ? static_cast<bool>(openDrive(drive))
                                 : innermost_->folderLocked(drive).ok();
}

DriveStep::DriveStep(Drives* drives) : drives_(drives) {
    if (drives_ != nullptr) {
        const std::lock_guard lock(drives_->mutex_);
        outer_ = drives_->innermost_;
        drives_->innermost_ = this;
    }
}

DriveStep::~DriveStep() {
    if (drives_ != nullptr) {
        // The step is unlinked under the mutex before its folders_ close, so no thread can ask a
        // step that is going away.
        const std::lock_guard lock(drives_->mutex_);
        drives_->innermost_ = outer_;
    }
}

Result<int> DriveStep::folder(char drive) {
    if (drives_ == nullptr) {
        return folderLocked(drive);
    }
    const std::lock_guard lock(drives_->mutex_);
    return folderLocked(drive);
}

// The number returned still belongs to the step: it must not be closed, and is good only until
// release or the step's end. The mutex is not recursive, so nothing in here may take it again.
Result<int> DriveStep::folderLocked(char drive) {
    if (!driveRoot(drive)) {
        return Errno{ENOENT};
    }
    Fd& fd = folders_[slot(drive)];
    if (!fd) {
        fd = openDrive(drive);
        // A failed open leaves the slot empty, so the next request tries again and finds a disk
        // put in meanwhile.
        if (!fd) {
            return Errno::now();
        }
    }
    return fd.get();
}

void DriveStep::release() {
    if (drives_ == nullptr) {
        releaseLocked();
        return;
    }
    const std::lock_guard lock(drives_->mutex_);
    releaseLocked();
}

void DriveStep::releaseLocked() {
    for (Fd& fd : folders_) {
        fd.reset();
    }
}

Fd driveFolder(char drive) {
    Drives* drives = Drives::ofProgram();
    return drives != nullptr ? drives->folderToHold(drive) : openDrive(drive);
}

bool driveReady(char drive) {
    Drives* drives = Drives::ofProgram();
    return drives != nullptr ? drives->ready(drive) : static_cast<bool>(openDrive(drive));
}

}  // namespace dos::host
