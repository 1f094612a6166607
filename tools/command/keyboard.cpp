// The keyboard as DOS commands read it, and Ctrl-C.
//
// On DOS, Ctrl-C stops the running command and shows "^C"; the interpreter itself goes on (a
// batch file asks whether to stop). Here SIGINT reaches the interpreter and the program it runs
// alike, since both stand in the terminal's foreground group: the program dies of it, the
// interpreter only notes it. The handler is a real handler, not SIG_IGN, so programs started from
// here get the default action back when they are executed.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "tools/command/interpreter.h"

namespace command {

namespace {

volatile std::sig_atomic_t g_ctrlC = 0;

extern "C" void onCtrlC(int) {
    g_ctrlC = 1;
}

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

bool readKey(char& key) {
    SingleKeyMode mode;
    for (;;) {
        if (ctrlCPressed()) {
            return false;
        }
        ssize_t n = ::read(0, &key, 1);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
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
