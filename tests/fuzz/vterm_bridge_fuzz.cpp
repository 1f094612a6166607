// What a command writes to its terminal, as the screen takes it: any bytes, in pieces of any
// size, land on the 80 x 25 model or are ignored, and the cursor stays on the screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/screen.h"
#include "platform/vterm_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zentis::ScreenModel screen;
    screen.position(25, 1);
    screen.print("STATUS");
    screen.position(1, 1);
    zentis::VtermBridge bridge(
        screen, [] {}, [](std::string_view) {});
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte sets the size of the pieces the output arrives in.
    const size_t piece = bytes.empty() ? 1 : static_cast<unsigned char>(bytes[0]) % 64 + 1;
    while (!bytes.empty()) {
        const size_t n = bytes.size() < piece ? bytes.size() : piece;
        bridge.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
        const zentis::Cursor c = bridge.cursor();
        if (c.row < 1 || c.row > zentis::kRows || c.col < 1 || c.col > zentis::kCols) {
            std::abort();
        }
    }
    return 0;
}
