// The handlers of the ending and crash signals, and the terminal state they put back.
#include "platform/fatal_signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

namespace zentis {

namespace {

// What the signal handlers need, kept where an async handler may read it.
struct termios gSavedTermios;
volatile sig_atomic_t gHaveTermios = 0;
void (*volatile gSignalHook)() = nullptr;
volatile sig_atomic_t gInSignal = 0;

// Puts the terminal back as it was before the program, runs the hook and dies of the signal.
void onFatalSignal(int sig) {
    if (gInSignal == 0) {
        gInSignal = 1;
        if (gHaveTermios != 0) {
            tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
        }
        static const char kReset[] = "\x1b[0m\x1b[?25h\x1b[?1049l\r\n";
        [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
        void (*hook)() = gSignalHook;
        if (hook != nullptr) {
            hook();
        }
    }
    // SA_RESETHAND has put the default action back; SA_NODEFER lets it act at once.
    raise(sig);
}

void onIgnoredSignal(int) {}

}  // namespace

void saveTerminalState() {
    if (gHaveTermios == 0 && tcgetattr(STDIN_FILENO, &gSavedTermios) == 0) {
        gHaveTermios = 1;
    }
}

void restoreTerminalState() {
    if (gHaveTermios != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
    }
}

void installSignalHandlers() {
    saveTerminalState();
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        sigaction(sig, &sa, nullptr);
    }
    // A handler rather than SIG_IGN, so the commands the program starts do not inherit the
    // ignoring.
    struct sigaction stop {};
    sigemptyset(&stop.sa_mask);
    stop.sa_handler = onIgnoredSignal;
    stop.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &stop, nullptr);
}

void setSignalHook(void (*hook)()) {
    gSignalHook = hook;
}

}  // namespace zentis
