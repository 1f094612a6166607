// A file descriptor owned by one object, and writing to one.
#pragma once

#include <cstddef>

namespace dos::host {

// An open file descriptor, closed when the object goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset(o.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Writes all `size` bytes from `data` to `fd`, again after a signal: 0, or the errno of the write
// that failed (ENOSPC for one that wrote nothing).
int writeAll(int fd, const void* data, std::size_t size);

}  // namespace dos::host
