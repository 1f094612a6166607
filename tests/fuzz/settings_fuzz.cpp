// ZENTIS.INI as the user wrote it: any bytes either parse or give a SettingsError, nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const dos::Settings s = dos::parseSettings(text, "/nonexistent-base");
        (void)s;
    } catch (const dos::SettingsError&) {
    }
    return 0;
}
