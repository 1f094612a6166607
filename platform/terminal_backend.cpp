// The terminal backend: the presenter on the terminal, the keyboard read through curses, the
// DOS clock, and a terminal that is always given back sane.
//
// The screen is redrawn in full whenever the terminal changes size: SIGWINCH writes to a pipe
// that both the key wait and the command runner watch.
#include "platform/terminal_backend.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>

// clang-format off
#include <curses.h>
// clang-format on

#include "platform/dos_clock.h"
#include "platform/key_decoder.h"
#include "platform/terminal_type.h"

namespace zentis {

namespace {

// Written to SIGWINCH by its handler; the key wait watches the other end.
int gResizePipe[2] = {-1, -1};

void onResizeSignal(int) {
    const int saved = errno;
    if (gResizePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(gResizePipe[1], &byte, 1);
    }
    errno = saved;
}

bool wantsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// Milliseconds left until `deadline` on the monotonic clock (never below zero).
int millisecondsUntil(const struct timespec& deadline) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ms = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000 +
                         (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return ms < 0 ? 0 : static_cast<int>(ms);
}

// Empties the resize pipe; true when a resize was signalled.
bool takeResize() {
    bool resized = false;
    if (gResizePipe[0] >= 0) {
        char drain[64];
        while (read(gResizePipe[0], drain, sizeof drain) > 0) {
            resized = true;
        }
    }
    return resized;
}

}  // namespace

std::unique_ptr<TerminalBackend> TerminalBackend::open(std::string& error) {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        error = "zentis: standard input and output must be a terminal";
        return nullptr;
    }
    std::unique_ptr<TerminalBackend> backend(new TerminalBackend());
    if (!backend->setUp(error)) {
        return nullptr;
    }
    return backend;
}

// The box characters need a UTF-8 locale; a terminal started under the C locale gets C.UTF-8.
bool TerminalBackend::setUp(std::string& error) {
    saveTerminalState();
    std::setlocale(LC_ALL, "");
    if (!wantsUtf8()) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    // A terminal that cannot show the screens is refused before curses touches it.
    error = terminalTypeProblem();
    if (!error.empty()) {
        return false;
    }
    SCREEN* curses = newterm(nullptr, stdout, stdin);
    if (curses == nullptr) {
        const char* term = std::getenv("TERM");
        error =
            std::string("zentis: the terminal (TERM=") + (term ? term : "") + ") cannot be set up";
        return false;
    }
    curses_ = curses;
    open_ = true;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    defineCursorKeys();
    meta(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    // Keys typed during a redraw must not cut the redraw short: a screen is always shown whole.
    typeahead(-1);
    curs_set(1);
    if (gResizePipe[0] < 0 && pipe2(gResizePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gResizePipe[0] = gResizePipe[1] = -1;
    }
    struct sigaction sa {};
    sa.sa_handler = onResizeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    presenter_.start();
    return true;
}

TerminalBackend::~TerminalBackend() {
    close();
}

void TerminalBackend::present(const ScreenModel& screen) {
    if (!open_) {
        return;
    }
    // A resize signalled while the program was busy is dealt with before drawing.
    if (takeResize()) {
        presenter_.resize();
    }
    presenter_.present(screen);
}

// Curses is asked first, since it may hold bytes it has already read; only when it has nothing is
// the wait handed to poll(2), on the keyboard and on the resize signal at once.
Key TerminalBackend::readKey(int timeoutMs) {
    if (!open_) {
        return {};
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    if (timeoutMs > 0) {
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
    }
    for (;;) {
        // A change of size signalled before the key was typed counts before the key.
        if (takeResize()) {
            presenter_.resize();
        }
        wint_t wc = 0;
        const int kind = get_wch(&wc);
        Key key;
        if (kind == KEY_CODE_YES) {
            if (wc == KEY_RESIZE) {
                presenter_.resize();
                continue;
            }
            key = keyOfCode(static_cast<int>(wc));
        } else if (kind == OK) {
            key = keyOfChar(wc);
        }
        // Behind the enlarge note the user sees no screen, so no key may act on one: it is read
        // and dropped, here for the screens and for a command running in the pty alike.
        if (!key.empty() && !presenter_.tooSmall()) {
            return key;
        }
        if (kind == KEY_CODE_YES || kind == OK) {
            continue;
        }
        const int wait = timeoutMs < 0 ? -1 : millisecondsUntil(deadline);
        if (timeoutMs >= 0 && wait == 0) {
            return {};
        }
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gResizePipe[0], POLLIN, 0}};
        const int ready = poll(fds, gResizePipe[0] >= 0 ? 2 : 1, wait);
        if (ready < 0 && errno != EINTR) {
            return {};
        }
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            takeResize();
            presenter_.resize();
        }
        // The keyboard went away (the terminal was closed): nothing more will come.
        if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
            (fds[0].revents & POLLIN) == 0) {
            return {};
        }
    }
}

int TerminalBackend::inputFd() const {
    return STDIN_FILENO;
}

int TerminalBackend::redrawFd() const {
    return gResizePipe[0];
}

long TerminalBackend::ticks() {
    return dosTicks();
}

void TerminalBackend::waitTickChange(long reading) {
    waitForTickChange(reading);
}

std::string TerminalBackend::date() {
    return dosDate();
}

void TerminalBackend::bell() {
    if (open_) {
        beep();
    }
}

void TerminalBackend::close() {
    if (!open_) {
        return;
    }
    open_ = false;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
    endwin();
    restoreTerminalState();
    presenter_.writeFinalScreen();
    delscreen(static_cast<SCREEN*>(curses_));
    curses_ = nullptr;
}

}  // namespace zentis
