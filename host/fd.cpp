// A file descriptor owned by one object (see fd.h).
#include "host/fd.h"

#include <unistd.h>

#include <cerrno>

namespace dos::host {

// Closes the old descriptor first, so `fd` must not be the number already held.
void Fd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

int writeAll(int fd, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of nothing ends the loop, which would otherwise never finish.
        if (n <= 0) {
            return n < 0 ? errno : ENOSPC;
        }
        // After a short write, say 4 of 10 bytes, the loop goes on with the remaining 6.
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace dos::host
