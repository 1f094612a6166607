// A headless machine for the disk screens: a temporary current folder that is drive C:, a folder
// standing for drive A:, the scripted command runner and helpers that act out the few commands a
// test needs.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "disks/disk_screens.h"
#include "dos/settings.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"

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

    // What of this process lies on drive A: now: its open handles and its current folder, by
    // where they lead (a folder removed meanwhile still counts).
    std::vector<std::string> holdingA() const {
        std::vector<std::string> held;
        const std::string a = std::filesystem::weakly_canonical(driveA).string();
        const auto onDrive = [&](const std::string& target) {
            return target == a || target.rfind(a + "/", 0) == 0 || target == a + " (deleted)";
        };
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            const auto target = std::filesystem::read_symlink(e.path(), ec);
            if (!ec && onDrive(target.string())) {
                held.push_back("fd " + e.path().filename().string() + " -> " + target.string());
            }
        }
        const auto cwd = std::filesystem::read_symlink("/proc/self/cwd", ec);
        if (!ec && onDrive(cwd.string())) {
            held.push_back("cwd -> " + cwd.string());
        }
        return held;
    }
    // The disk is taken out and another put in, as a desktop shows it: the drive's folder goes
    // and a new, empty one is made under the same name.
    void changeDisk() {
        std::filesystem::remove_all(driveA);
        std::filesystem::create_directory(driveA);
    }
};

}  // namespace zentis::testing
