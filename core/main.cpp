// The program's entry: settings first (a bad one is reported before any screen is drawn), then
// the terminal, then the screens from start-up on until one of them ends the program.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/dispatcher.h"
#include "core/startup.h"
#include "disks/disks.h"
#include "dos/settings.h"
#include "platform/pty_runner.h"
#include "platform/terminal_backend.h"
#include "scan/scan.h"
#include "update/update.h"

namespace {

// Ends the command that is running, if any, together with the program.
void stopChild() {
    const int group = zentis::runningChildGroup();
    if (group > 0) {
        kill(-group, SIGTERM);
    }
}

}  // namespace

int main() {
    // Everything the program does is relative to the folder it is started in.
    std::error_code cwdError;
    [[maybe_unused]] const auto started = std::filesystem::current_path(cwdError);
    if (cwdError) {
        std::fprintf(stderr,
                     "zentis: the current folder cannot be used (%s); change to the working "
                     "folder and start the program again\n",
                     cwdError.message().c_str());
        return 2;
    }
    dos::Settings settings;
    try {
        settings = dos::loadSettings();
    } catch (const dos::SettingsError& e) {
        std::fprintf(stderr, "zentis: %s\n", e.what());
        return 2;
    } catch (const std::filesystem::filesystem_error& e) {
        std::fprintf(stderr, "zentis: the settings cannot be read: %s\n", e.what());
        return 2;
    }
    dos::useSettings(settings);
    // COMMAND.COM and the programs it starts read the same settings as the program.
    if (std::getenv("ZENTIS_HOME") == nullptr) {
        std::error_code ec;
        const auto here = std::filesystem::current_path(ec);
        if (!ec) {
            setenv("ZENTIS_HOME", here.c_str(), 1);
        }
    }

    std::string error;
    std::unique_ptr<zentis::TerminalBackend> terminal = zentis::TerminalBackend::open(error);
    if (!terminal) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    zentis::setSignalHook(stopChild);
    zentis::installSignalHandlers();

    zentis::Console console(*terminal);
    zentis::PtyCommands commands(console);
    zentis::App app{console, commands, settings};
    // The main menu's table of next steps: the one place that knows every subsystem.
    app.menu = {.scan = {zentis::runScan},
                .options = {zentis::showScanOptions},
                .extensionList = {zentis::showExtensionList},
                .update = {zentis::checkDatUpdate},
                .diskMenu = {zentis::enterDiskMenu}};
    int status = 0;
    try {
        zentis::runScreens(app, zentis::Step{zentis::startUp});
    } catch (const std::exception& e) {
        terminal->close();
        std::fprintf(stderr, "zentis: %s\n", e.what());
        return 1;
    }
    terminal->close();
    return status;
}
