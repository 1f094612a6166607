// The frozen settings a child finds in its environment: any bytes either thaw into settings that
// freeze back to the same text, or give a SettingsError, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dos/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const dos::Settings s = dos::thawSettings(text);
        // What thaws must survive the next hand-down unchanged.
        const dos::Settings again = dos::thawSettings(dos::freezeSettings(s));
        if (again.drives != s.drives || again.workFolders != s.workFolders ||
            again.contactLine != s.contactLine || again.datHost != s.datHost) {
            std::abort();
        }
    } catch (const dos::SettingsError&) {
    }
    return 0;
}
