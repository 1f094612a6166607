// A batch file as the interpreter reads it: any bytes are read into lines by the DOS text rules
// and each line is taken apart as a batch line and expanded with parameters, without a crash.
// The file lives in memory, so no input touches the disk.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/text_file.h"
#include "tools/command/batch_file.h"
#include "tools/command/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("batch", 0);
    if (fd < 0) {
        return 0;
    }
    if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
        try {
            const std::vector<std::string> params{"SELF", "A:", "%1"};
            ::lseek(fd, 0, SEEK_SET);
            dos::host::Fd held(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            for (const auto& raw : command::readBatchLines(std::move(held), "X.BAT")) {
                command::BatchLine line = command::batchLine(raw);
                if (line.run) {
                    std::string expanded = command::expandVariables(
                        line.text, &params, 0, [](const std::string&) { return "v"; });
                    (void)command::splitPipeline(expanded);
                }
            }
        } catch (const dos::FileError&) {
        }
    }
    ::close(fd);
    return 0;
}
