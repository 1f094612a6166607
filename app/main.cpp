// The program's entry: settings first (a bad one is reported before any screen is drawn), then
// the terminal, then the screens from start-up on until one of them ends the program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/menu_steps.h"
#include "core/dispatcher.h"
#include "core/startup.h"
#include "dos/names.h"
#include "dos/settings.h"
#include "host/lookup.h"
#include "host/work_files.h"
#include "platform/pty_runner.h"
#include "platform/terminal_backend.h"
#include "tools/scanpm/resident_place.h"

namespace {

// The file naming the keeper of the scanner's resident engine for this working folder, kept
// where a signal handler can read it.
char gKeeperPidFile[4096] = {};

// Ends the scanner's resident engine (clamd and its keeper), if one runs: it serves this program's
// scans and goes with it. Async-signal-safe.
void endResidentEngine() {
    if (gKeeperPidFile[0] == '\0') {
        return;
    }
    const int fd = open(gKeeperPidFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char text[24] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    pid_t pid = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid = pid * 10 + (text[i] - '0');
    }
    if (pid > 1) {
        kill(pid, SIGTERM);
    }
}

// Ends the command that is running, if any, together with the program, removes the work files of
// an update under way (a hang-up while the archive is fetched leaves nothing behind), and ends the
// scanner's resident engine.
void stopChild() {
    const int group = zentis::runningChildGroup();
    if (group > 0) {
        kill(-group, SIGTERM);
    }
    dos::host::removeWorkFilesNow();
    endResidentEngine();
}

}  // namespace

int main() {
    // Everything the program does is relative to the folder it is started in.
    std::error_code cwdError;
    const auto started = std::filesystem::current_path(cwdError);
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
    // The folder the program is started in is a working folder: no wipe and no copy may reach
    // it, wherever the settings came from.
    std::error_code canonicalError;
    const auto here = std::filesystem::canonical(started, canonicalError);
    settings.workFolders.push_back(canonicalError ? started : here);
    dos::useSettings(settings);
    // Every command would fail in a working folder that lies on no drive: say which setting to
    // fix before any screen is drawn.
    if (dos::resolve(".").drive == 0) {
        const char drive = dos::currentDrive();
        std::fprintf(stderr,
                     "zentis: the working folder %s lies on no drive; map a drive to it or to a "
                     "folder above it (DRIVE_%c in ZENTIS.INI, or ZENTIS_DRIVE_%c)\n",
                     settings.workFolders.back().c_str(), drive, drive);
        return 2;
    }
    // The scanner stands in the working folder; its resident engine, if it starts one, ends with
    // the program.
    const std::string keeperPidFile =
        (scanpm::residentPlace(settings.workFolders.back()) / scanpm::kKeeperPidFile).string();
    if (keeperPidFile.size() < sizeof gKeeperPidFile) {
        keeperPidFile.copy(gKeeperPidFile, keeperPidFile.size());
    }
    // COMMAND.COM and the programs it starts get these settings, frozen.
    dos::handDownSettings(settings);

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
    app.menu = zentis::mainMenuSteps();
    int status = 0;
    try {
        zentis::runScreens(app, zentis::Step{zentis::startUp});
    } catch (const std::exception& e) {
        terminal->close();
        endResidentEngine();
        std::fprintf(stderr, "zentis: %s\n", e.what());
        return 1;
    }
    terminal->close();
    endResidentEngine();
    return status;
}
