// The test doubles of scripted_commands.h.
#include "scripted_commands.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/dispatcher.h"
#include "dos/settings.h"

namespace zentis::testing {

void ScriptedCommands::runCommand(const CommandLine& line) {
    lines_.push_back(line.display());
    auto it = actions_.find(line.display());
    if (it != actions_.end()) {
        it->second();
    }
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zentis-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
    dos::Settings settings;
    settings.drives['C' - 'A'] = path_;
    dos::useSettings(settings);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void TempFolder::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string TempFolder::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempFolder::exists(const std::string& name) const {
    return std::filesystem::exists(path_ / name);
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
