// A DOS text file as every reader of the system reads it: any bytes give lines and characters up
// to the end-of-text mark, and lines and characters agree. The file lives in memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/fd.h"
#include "host/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("text", 0);
    if (fd < 0) {
        return 0;
    }
    if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        try {
            std::string chars, line;
            dos::TextReader byChar(dos::host::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
                                   "TEXT");
            char c;
            while (byChar.readChar(c)) {
                chars += c;
            }
            size_t lineBytes = 0;
            dos::TextReader byLine(dos::host::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
                                   "TEXT");
            while (byLine.readLine(line)) {
                lineBytes += line.size();
                if (line.find('\n') != std::string::npos) {
                    std::abort();  // a line never holds its ending
                }
            }
            if (lineBytes > chars.size() || chars.find('\x1a') != std::string::npos) {
                std::abort();
            }
        } catch (const dos::FileError&) {
        }
    }
    ::close(fd);
    return 0;
}
