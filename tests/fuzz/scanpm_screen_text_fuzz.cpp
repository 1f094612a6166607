// Names from the disk on their way to the screen and the report: whatever the bytes, the safe
// text is safe (making it safe again changes nothing), and a cut keeps to its columns and to
// whole characters of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/scanpm/screen_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string safe = scanpm::printable(in);
    if (scanpm::printable(safe) != safe) {
        std::abort();
    }
    for (char c : safe) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) {
            std::abort();
        }
    }
    const std::size_t width = size == 0 ? 0 : data[0] % 90;
    const std::string head = scanpm::firstColumns(safe, width);
    const std::string tail = scanpm::lastColumns(safe, width);
    if (scanpm::columns(head) > width || scanpm::columns(tail) > width ||
        safe.compare(0, head.size(), head) != 0 ||
        safe.compare(safe.size() - tail.size(), tail.size(), tail) != 0 ||
        scanpm::printable(head) != head || scanpm::printable(tail) != tail) {
        std::abort();
    }
    return 0;
}
