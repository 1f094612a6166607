// Running a program without touching its file (see program_image.h).
#include "host/program_image.h"
#include "host/fd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace dos::host {

namespace {

Fd duplicate(int fd) {
    return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// A memory file that may be executed: asked for as such where the kernel knows the flag (it may
// otherwise be made unexecutable by the system's memfd policy), plainly where it does not.
Fd executableMemory() {
    const unsigned base = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    Fd fd(::memfd_create("program", base | MFD_EXEC));
    if (!fd && errno == EINVAL) {
        fd = Fd(::memfd_create("program", base));
    }
    return fd;
}

// Copies all of `from` (read by offset, so its own position stays) into `to`.
bool copyWhole(int from, int to) {
    char buf[1 << 16];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        offset += n;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                if (w == 0) {
                    errno = ENOSPC;
                }
                return false;
            }
            done += w;
        }
    }
}

}  // namespace

Fd runnableImage(int file) {
    struct stat st {};
    if (::fstat(file, &st) != 0) {
        return Fd();
    }
    struct statvfs fsInfo {};
    const bool noexec = ::fstatvfs(file, &fsInfo) == 0 && (fsInfo.f_flag & ST_NOEXEC) != 0;
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    if (!S_ISREG(st.st_mode) || noexec || ::access(self.c_str(), X_OK) == 0) {
        return duplicate(file);
    }
    Fd copy = executableMemory();
    if (!copy || !copyWhole(file, copy.get())) {
        return Fd();
    }
    if (::fchmod(copy.get(), 0555) != 0 ||
        ::fcntl(copy.get(), F_ADD_SEALS,
                F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return Fd();
    }
    // The kernel runs no file that is open for writing: the copy is handed on read-only.
    const std::string written = "/proc/self/fd/" + std::to_string(copy.get());
    return Fd(::open(written.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace dos::host
