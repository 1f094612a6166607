// The test doubles of scripted_commands.h.
#include "scripted_commands.h"

#include <fstream>

#include "core/dispatcher.h"
#include "dos/settings.h"
#include "read_file.h"

namespace zentis::testing {

void ScriptedCommands::runCommand(const CommandLine& line) {
    lines_.push_back(line.display());
    stopped_ = false;
    auto it = actions_.find(line.display());
    if (it != actions_.end()) {
        it->second();
    }
}

TempFolder::TempFolder() : dir_("zentis-test-") {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path());
    dos::Settings settings;
    settings.drives['C' - 'A'] = path();
    dos::useSettings(settings);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

void TempFolder::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path() / name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string TempFolder::read(const std::string& name) const {
    return readWholeFile(path() / name);
}

bool TempFolder::exists(const std::string& name) const {
    return std::filesystem::exists(path() / name);
}

bool Harness::run(Step first) {
    bool ended = false;
    try {
        runScreens(app, first);
        ended = true;
    } catch (const ScriptExhausted&) {
    }
    return ended;
}

std::string textAt(const ScreenModel& screen, int row, int col, size_t length) {
    return screen.rowText(row).substr(static_cast<size_t>(col - 1), length);
}

std::string dosLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

}  // namespace zentis::testing
