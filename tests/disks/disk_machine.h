// A headless machine for the disk screens: a temporary current folder that is drive C:, a folder
// standing for drive A:, the scripted command runner and helpers that act out the few commands a
// test needs.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "disks/disk_screens.h"
#include "dos/settings.h"
#include "screen_fixture.h"
#include "scripted_commands.h"

namespace zentis::testing {

struct DiskMachine {
    TempFolder folder;
    Harness harness;
    std::filesystem::path driveA = folder.path() / "floppy";

    DiskMachine() {
        std::filesystem::create_directory(driveA);
        dos::Settings settings;
        settings.drives['C' - 'A'] = folder.path();
        settings.drives['A' - 'A'] = driveA;
        dos::useSettings(settings);
        harness.app.recoveryInstalled = true;
    }
    RunState& state() { return harness.app.state; }
    const ScreenModel& screen() const { return harness.console.screen(); }
    ScriptedCommands& commands() { return harness.commands; }
    dos::Settings& settings() { return harness.settings; }
    const std::vector<std::string>& lines() { return harness.commands.lines(); }
    // Runs from `first` with these keys queued; true when the program ended.
    bool run(Step first, std::initializer_list<Key> keys) {
        harness.backend.pushKeys(keys);
        return harness.run(first);
    }
    // The command `line` leaves `name` with `bytes` in the current folder (or on A: for "A:...").
    void makes(const std::string& line, const std::string& name, const std::string& bytes) {
        commands().on(line, [this, name, bytes] { writeFile(name, bytes); });
    }
    void writeFile(const std::string& name, const std::string& bytes) {
        if (name.rfind("A:", 0) == 0) {
            std::ofstream(driveA / name.substr(2), std::ios::binary) << bytes;
        } else {
            folder.write(name, bytes);
        }
    }
    bool onA(const std::string& name) const { return std::filesystem::exists(driveA / name); }
};

}  // namespace zentis::testing
