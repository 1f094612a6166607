// A headless program for the scanning screens: a temporary current folder, scripted keys and
// commands, the main menu leading to the real scanning screens, and the recovery route in force
// as it is after start-up.
#pragma once

#include <initializer_list>
#include <string>

#include "core/main_menu.h"
#include "scan/scan.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"

namespace zentis::testing {

struct ScanScreens {
    TempFolder folder;
    Harness harness;

    ScanScreens() {
        harness.app.recoveryInstalled = true;
        harness.app.menu.scan = {launchScanner};
        harness.app.menu.options = {showScanOptions};
        harness.app.menu.extensionList = {showExtensionList};
        setDefaultOptions(state());
    }
    RunState& state() { return harness.app.state; }
    const ScreenModel& screen() const { return harness.console.screen(); }
    // Runs from `first` with these keys queued, until they are used up.
    void run(Step first, std::initializer_list<Key> keys = {}) {
        harness.backend.pushKeys(keys);
        harness.run(first);
    }
    void type(std::string_view text) { harness.backend.type(text); }
    bool atMainMenu() const {
        return textAt(screen(), 5, 20, 38) == "Press a letter key to select from menu";
    }
    std::uint64_t version() const { return screen().version(); }
};

}  // namespace zentis::testing
