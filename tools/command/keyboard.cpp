// The keyboard as DOS commands read it, and Ctrl-C.
//
// On DOS, Ctrl-C stops the running command and shows "^C"; the interpreter itself goes on (a
// batch file asks whether to stop). Here SIGINT reaches the interpreter and the program it runs
// alike, since both stand in the terminal's foreground group: the program dies of it, the
// interpreter only notes it. The handler is a real handler, not SIG_IGN, so programs started from
// here get the default action back when they are executed.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "tools/command/keyboard.h"

#include "tools/command/output.h"

namespace command {

namespace {

volatile std::sig_atomic_t g_ctrlC = 0;

extern "C" void onCtrlC(int) {
    g_ctrlC = 1;
}

extern "C" void onQuit(int) {}

// A terminal in line mode is put into single-key mode for one read, as DOS reads a key.
class SingleKeyMode {
  public:
    SingleKeyMode() {
        if (::isatty(0) && ::tcgetattr(0, &saved_) == 0 && (saved_.c_lflag & ICANON) != 0) {
            termios raw = saved_;
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            active_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
        }
    }
    ~SingleKeyMode() {
        if (active_) {
            ::tcsetattr(0, TCSANOW, &saved_);
        }
    }
    SingleKeyMode(const SingleKeyMode&) = delete;
    SingleKeyMode& operator=(const SingleKeyMode&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

void catchCtrlC() {
    struct sigaction sa {};
    sa.sa_handler = onCtrlC;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a read waiting for a key returns at once
    ::sigaction(SIGINT, &sa, nullptr);
    // DOS has no quit key: Ctrl-\ does not end the interpreter.
    sa.sa_handler = onQuit;
    ::sigaction(SIGQUIT, &sa, nullptr);
}

bool ctrlCPressed() {
    return g_ctrlC != 0;
}

bool takeCtrlC() {
    bool was = g_ctrlC != 0;
    g_ctrlC = 0;
    return was;
}

void showCtrlC() {
    termios t{};
    bool echoed = ::isatty(0) && ::tcgetattr(0, &t) == 0 && (t.c_lflag & ECHOCTL) != 0 &&
                  (t.c_lflag & ECHO) != 0;
    printLine(echoed ? "" : "^C");
}

// SIGINT is held back from the look at the mark until the wait has begun, and let in only by the
// wait itself (ppoll swaps the mask in one step): a Ctrl-C that comes after the look but before
// the wait ends the wait at once instead of lying unseen until the next key.
ssize_t readUnlessCtrlC(int fd, void* buf, size_t size) {
    sigset_t held, before, during;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    for (;;) {
        ::sigprocmask(SIG_BLOCK, &held, &before);
        if (ctrlCPressed()) {
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            errno = EINTR;
            return -1;
        }
        during = before;
        sigdelset(&during, SIGINT);
        pollfd p{fd, POLLIN, 0};
        const int ready = ::ppoll(&p, 1, nullptr, &during);
        const int waitError = errno;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        if (ready < 0 && waitError != EINTR) {
            errno = waitError;
            return -1;
        }
        if (ready < 0) {
            continue;  // another signal (Ctrl-\): the mark is looked at again
        }
        const ssize_t n = ::read(fd, buf, size);
        if (n < 0 && errno == EINTR && !ctrlCPressed()) {
            continue;
        }
        return n;
    }
}

bool readKey(char& key) {
    SingleKeyMode mode;
    return readUnlessCtrlC(0, &key, 1) == 1;
}

bool askYesNo(std::string_view question, bool repeat, bool eofYes) {
    for (;;) {
        print(question);
        char c = 0;
        bool got;
        while ((got = readKey(c)) && (c == ' ' || c == '\r' || c == '\n' || c == '\t')) {
        }
        if (!got) {
            printLine();
            return eofYes;
        }
        printLine(std::string(1, c));
        if (c == 'y' || c == 'Y') {
            return true;
        }
        if (!repeat || c == 'n' || c == 'N') {
            return false;
        }
    }
}

}  // namespace command
