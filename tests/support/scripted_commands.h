// Test doubles for the screens: a command runner that records the lines it is given and acts out
// the commands a test names, and a temporary current folder for the files the screens probe.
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
#include "headless_backend.h"
#include "temp_dir.h"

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

// Makes a fresh temporary folder the current folder (and the root of drive C:) for the lifetime
// of the object, and goes back afterwards.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    // Writes a file with exactly these bytes.
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

  private:
    TempDir dir_;
    std::filesystem::path previous_;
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
