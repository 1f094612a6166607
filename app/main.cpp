// The program's entry: settings first (a bad one is reported before any screen is drawn), then
// the terminal, then the screens from start-up on until one of them ends the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/menu_steps.h"
#include "core/dispatcher.h"
#include "core/startup.h"
#include "dos/names.h"
#include "dos/screen_text.h"
#include "dos/settings.h"
#include "host/drives.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/spawn.h"
#include "host/work_files.h"
#include "platform/pty_runner.h"
#include "platform/terminal_backend.h"

namespace {

// The scanner's command that ends its resident engine (SCANPM /STOPENGINE), made before any
// signal can come, so a signal handler only has to start it.
char gScanner[4096] = {};
char gStopSwitch[] = "/STOPENGINE";
char gScannerName[] = "SCANPM";

// Starts SCANPM /STOPENGINE in a session of its own, with no terminal, so the end of this program
// (a hang-up sends the terminal's processes SIGHUP) does not end it too; its process id, or -1.
// Its few seconds of work must be done: it starts with every signal held and ignores those that
// end a program from the terminal. Async-signal-safe.
pid_t startEngineStop() {
    if (gScanner[0] == '\0') {
        return -1;
    }
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    const pid_t pid = _Fork();
    if (pid != 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return pid;
    }
    setsid();
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) {
        sigaction(sig, &ign, nullptr);
    }
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char* argv[] = {gScannerName, gStopSwitch, nullptr};
    execve(gScanner, argv, environ);
    _exit(127);
}

// Ends the scanner's resident engine (clamd and its keeper), if one runs: it serves this program's
// scans and goes with it. Only the scanner knows its engine; it is given a few seconds. Started
// the one way every program is, in a session of its own with no terminal; a signal handler, which
// cannot use that way, has startEngineStop().
void endResidentEngine() {
    if (gScanner[0] == '\0') {
        return;
    }
    const dos::host::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    dos::host::Program stop;
    stop.path = gScanner;
    stop.args = {gScannerName, gStopSwitch};
    stop.in = stop.out = stop.err = null.get();
    stop.newSession = true;
    const auto started = dos::host::start(stop);
    if (!started) {
        return;
    }
    if (!dos::host::waitWithin(started.value(), 5000)) {
        kill(started.value(), SIGKILL);  // a child not reaped yet: no other process has its id
        dos::host::wait(started.value());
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
    startEngineStop();  // not waited for: the program ends of its signal
}

// The settings of this run: the platform's, with the folder the program is started in as a
// working folder (no wipe and no copy may reach it, wherever the settings came from). Nullopt
// once it has said why the program cannot start there.
std::optional<dos::Settings> programSettings() {
    // Everything the program does is relative to the folder it is started in.
    std::error_code cwdError;
    const auto started = std::filesystem::current_path(cwdError);
    if (cwdError) {
        std::fprintf(stderr,
                     "zentis: the current folder cannot be used (%s); change to the working "
                     "folder and start the program again\n",
                     dos::printable(cwdError.message()).c_str());
        return std::nullopt;
    }
    dos::Settings settings;
    try {
        settings = dos::loadSettings();
    } catch (const dos::SettingsError& e) {
        std::fprintf(stderr, "zentis: %s\n", dos::printable(e.what()).c_str());
        return std::nullopt;
    } catch (const std::filesystem::filesystem_error& e) {
        std::fprintf(stderr, "zentis: the settings cannot be read: %s\n",
                     dos::printable(e.what()).c_str());
        return std::nullopt;
    }
    std::error_code canonicalError;
    const auto here = std::filesystem::canonical(started, canonicalError);
    settings.workFolders.push_back(canonicalError ? started : here);
    return settings;
}

// Finds the scanner in the working folder `work`, for the signal handler that ends its resident
// engine, if it starts one, with the program.
void findScanner(const std::filesystem::path& work) {
    const dos::host::Fd folder(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto names = dos::host::caseVariants(folder.get(), "SCANPM.EXE");
    const std::string scanner = names.empty() ? std::string() : (work / names.front()).string();
    if (!scanner.empty() && scanner.size() < sizeof gScanner) {
        scanner.copy(gScanner, scanner.size());
    }
}

}  // namespace

int main() {
    // The program's drive state: each step of it (a probe, a disk maker's step) holds the drives
    // it uses while it runs.
    dos::host::Drives drives;
    const std::optional<dos::Settings> loaded = programSettings();
    if (!loaded) {
        return 2;
    }
    const dos::Settings& settings = *loaded;
    dos::useSettings(settings);
    // Every command would fail in a working folder that lies on no drive: say which setting to
    // fix before any screen is drawn.
    if (dos::resolve(".").drive == 0) {
        const char drive = dos::currentDrive();
        std::fprintf(stderr,
                     "zentis: the working folder %s lies on no drive; map a drive to it or to a "
                     "folder above it (DRIVE_%c in ZENTIS.INI, or ZENTIS_DRIVE_%c)\n",
                     dos::printable(settings.workFolders.back().string()).c_str(), drive, drive);
        return 2;
    }
    findScanner(settings.workFolders.back());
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
        std::fprintf(stderr, "zentis: %s\n", dos::printable(e.what()).c_str());
        return 1;
    }
    terminal->close();
    endResidentEngine();
    return status;
}
