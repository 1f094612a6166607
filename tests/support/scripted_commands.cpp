// The test doubles of scripted_commands.h.
#include "tests/support/scripted_commands.h"

#include "core/dispatcher.h"
#include "dos/settings.h"

namespace zentis::testing {

// The line is recorded even when it has no action, and before the action runs, so the action
// already finds it in lines(). Clearing stopped_ first lets a userStops() call made by the action
// last until the next command.
void ScriptedCommands::runCommand(const CommandLine& line) {
    lines_.push_back(line.display());
    stopped_ = false;
    auto it = actions_.find(line.display());
    if (it != actions_.end()) {
        it->second();
    }
}

bool Harness::run(Step first) {
    bool ended = false;
    try {
        runScreens(app, first);
        // Reached only when runScreens returns; exceptions other than ScriptExhausted pass through
        // to the test.
        ended = true;
    } catch (const ScriptExhausted&) {
    }
    return ended;
}

std::string textAt(const ScreenModel& screen, int row, int col, size_t length) {
    // A length running past the row's end is cut there, but a start beyond the end makes substr
    // throw.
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
