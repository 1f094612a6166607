// Test doubles for the screens: a command runner that records the lines it is given and acts out
// the commands a test names, and a headless program over it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "core/dispatcher.h"
#include "dos/settings.h"
#include "tests/support/headless_backend.h"

namespace zentis::testing {

class ScriptedCommands : public Commands {
  public:
    using Action = std::function<void()>;
    // What running the line (as displayed) does; lines without an action do nothing.
    void on(const std::string& line, Action action) { actions_[line] = std::move(action); }
    void runCommand(const CommandLine& line) override;
    bool fileExists(std::string_view dosName) override { return probeFile(dosName); }
    std::optional<std::uint64_t> fileSize(std::string_view dosName) override {
        return probeFileSize(dosName);
    }

    const std::vector<std::string>& lines() const { return lines_; }
    // Called by an action: the user typed Ctrl-C while this command ran.
    void userStops() { stopped_ = true; }
    bool stoppedByUser() const override { return stopped_; }

  private:
    std::map<std::string, Action> actions_;
    std::vector<std::string> lines_;
    bool stopped_ = false;
};

// A headless program: console, scripted commands and the App over them.
struct Harness {
    HeadlessBackend backend;
    Console console{backend};
    ScriptedCommands commands;
    dos::Settings settings;
    App app{console, commands, settings};

    // Runs screens from `first` until the key script runs out or the program ends. Returns true
    // when the program ended.
    bool run(Step first);
};

// `length` characters of a row from `col` on, as code page 437 bytes.
std::string textAt(const ScreenModel& screen, int row, int col, size_t length);

// The text of a file of lines, each ended by CR LF.
std::string dosLines(const std::vector<std::string>& lines);

}  // namespace zentis::testing
