// CARVE /J over pieces of any content: it either joins them into the whole file or names what is
// wrong and leaves no output and no temporary file, whatever the pieces hold. The input is three
// pieces: two 16-bit lengths, then the bytes of AV.001, AV.002 and AV.003 one after the other.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/carve/carve.h"

#include "tests/fuzz/scratch_folder.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zentis::fuzzing::enterScratchFolder();
    const fs::path dir = fs::current_path();
    for (const auto& e : fs::directory_iterator(dir)) {
        fs::remove(e.path());
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t at = 4;
    std::size_t lengths[3] = {0, 0, std::string::npos};
    if (size >= 4) {
        lengths[0] =
            static_cast<std::uint8_t>(input[0]) | (static_cast<std::uint8_t>(input[1]) << 8);
        lengths[1] =
            static_cast<std::uint8_t>(input[2]) | (static_cast<std::uint8_t>(input[3]) << 8);
    } else {
        at = 0;
    }
    for (int i = 0; i < 3; ++i) {
        const std::string piece = at < size ? input.substr(at, lengths[i]) : std::string();
        at += piece.size();
        std::ofstream(dir / ("AV.00" + std::to_string(i + 1)), std::ios::binary) << piece;
    }
    std::ostringstream out;
    const int status = carve::run({"/J", "AV.ZIP"}, out);
    const bool joined = fs::exists(dir / "AV.ZIP");
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    if ((status == 0) != joined || files != (joined ? 4u : 3u) || out.str().empty()) {
        abort();
    }
    return 0;
}
