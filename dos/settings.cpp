// The process-wide settings: one copy, set once at start by each executable, read by every DOS
// name lookup.
#include "dos/settings.h"

#include <cstdlib>

namespace dos {

namespace {

Settings& active() {
    static Settings s = [] {
        Settings d;
        d.drives[2] = std::filesystem::path("/");
        return d;
    }();
    return s;
}

}  // namespace

Settings loadSettings() {
    if (const char* frozen = std::getenv(kFrozenSettingsVariable)) {
        return thawSettings(frozen);
    }
    return loadSettings(settingsFolder());
}

bool settingsHandedDown() {
    return std::getenv(kFrozenSettingsVariable) != nullptr;
}

void handDownSettings(const Settings& s) {
    ::setenv(kFrozenSettingsVariable, freezeSettings(s).c_str(), 1);
}

void useSettings(const Settings& s) {
    active() = s;
}

const Settings& activeSettings() {
    return active();
}

}  // namespace dos
