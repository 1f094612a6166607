// A file descriptor owned by one object (see fd.h).
#include "host/fd.h"

#include <unistd.h>

namespace dos::host {

void Fd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

}  // namespace dos::host
