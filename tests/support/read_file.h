// The one way the tests read a whole file: its bytes in large reads. A stream iterator, character
// by character, costs seconds on a program file in an unoptimised, sanitized build, and a stream
// throws when a /proc entry goes away under it (the process ended while it was read). Header-only,
// like temp_dir.h, so that every test program can use it without a library.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace zentis::testing {

// The bytes of `path`; what was read up to an error (nothing when the file cannot be opened).
inline std::string readWholeFile(const std::filesystem::path& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace zentis::testing
