// The terminal backend: the DOS screen model drawn with ncursesw, the keyboard read through it,
// the DOS tick clock taken from the monotonic clock, and a terminal that is always given back sane.
//
// Only changed cells are sent to curses (it keeps the terminal traffic minimal from there). A
// terminal smaller than 80 x 25 shows a note asking for more room instead of a clipped screen, and
// the screen is redrawn in full whenever the terminal changes size.
#include "platform/terminal_backend.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>

// clang-format off
#include <curses.h>
// clang-format on

#include "core/cp437.h"
#include "platform/dos_colours.h"

namespace zentis {

namespace {

// What the signal handlers need, kept where an async handler may read it.
struct termios gSavedTermios;
volatile sig_atomic_t gHaveTermios = 0;
void (*volatile gSignalHook)() = nullptr;
volatile sig_atomic_t gInSignal = 0;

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

void saveTermios() {
    if (gHaveTermios == 0 && tcgetattr(STDIN_FILENO, &gSavedTermios) == 0) {
        gHaveTermios = 1;
    }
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

// A terminal in normal cursor-key mode (one that ignores the keypad mode the terminal description
// asks for, or a user's tmux or ssh setting) sends the arrows as ESC [ A rather than ESC O A, and
// Home, End and the editing keys in their ESC [ n ~ forms. Curses knows only the forms of the
// terminal description, so the others are named to it here: every key arrives as the same key in
// either mode, and a lone Esc stays Esc.
void defineCursorKeys() {
    struct Sequence {
        const char* bytes;
        int code;
    };
    static const Sequence kSequences[] = {
        {"\033[A", KEY_UP},      {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},
        {"\033[D", KEY_LEFT},    {"\033[H", KEY_HOME},    {"\033[F", KEY_END},
        {"\033OA", KEY_UP},      {"\033OB", KEY_DOWN},    {"\033OC", KEY_RIGHT},
        {"\033OD", KEY_LEFT},    {"\033OH", KEY_HOME},    {"\033OF", KEY_END},
        {"\033[1~", KEY_HOME},   {"\033[7~", KEY_HOME},   {"\033[4~", KEY_END},
        {"\033[8~", KEY_END},    {"\033[2~", KEY_IC},     {"\033[3~", KEY_DC},
        {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},  {"\033OP", KEY_F(1)},
        {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},    {"\033OS", KEY_F(4)},
        {"\033[11~", KEY_F(1)},  {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)},
        {"\033[14~", KEY_F(4)},  {"\033[15~", KEY_F(5)},  {"\033[17~", KEY_F(6)},
        {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},  {"\033[20~", KEY_F(9)},
        {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
    };
    for (const Sequence& s : kSequences) {
        if (key_defined(s.bytes) != s.code) {
            define_key(s.bytes, s.code);
        }
    }
}

// The extended key for a curses key code, or an empty key for one the program does not use.
Key translateKeyCode(int code) {
    switch (code) {
        case KEY_UP:
            return keys::kUp;
        case KEY_DOWN:
            return keys::kDown;
        case KEY_LEFT:
            return keys::kLeft;
        case KEY_RIGHT:
            return keys::kRight;
        case KEY_HOME:
            return keys::kHome;
        case KEY_END:
            return keys::kEnd;
        case KEY_PPAGE:
            return keys::kPgUp;
        case KEY_NPAGE:
            return keys::kPgDn;
        case KEY_IC:
            return keys::kIns;
        case KEY_DC:
            return keys::kDel;
        case KEY_ENTER:
            return keys::kEnter;
        case KEY_BACKSPACE:
            return keys::kBackspace;
        default:
            break;
    }
    if (code >= KEY_F(1) && code <= KEY_F(10)) {
        return keys::function(code - KEY_F(0));
    }
    return {};
}

Key translateChar(wint_t wc) {
    if (wc == L'\n' || wc == L'\r') {
        return keys::kEnter;
    }
    if (wc == 127 || wc == 8) {
        return keys::kBackspace;
    }
    if (wc < 128) {
        return Key(1, static_cast<char>(wc));
    }
    return Key(1, static_cast<char>(unicodeToCp437(static_cast<char32_t>(wc))));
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
    saveTermios();
    std::setlocale(LC_ALL, "");
    if (!wantsUtf8()) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    SCREEN* curses = newterm(nullptr, stdout, stdin);
    if (curses == nullptr) {
        const char* term = std::getenv("TERM");
        error = std::string("zentis: cannot use the terminal type \"") + (term ? term : "") + "\"";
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
    if (has_colors()) {
        start_color();
        brightColours_ = COLORS >= 16;
        colourPairs_ = COLOR_PAIRS > 1;
    }
    if (gResizePipe[0] < 0 && pipe2(gResizePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gResizePipe[0] = gResizePipe[1] = -1;
    }
    struct sigaction sa {};
    sa.sa_handler = onResizeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    tooSmall_ = LINES < kRows || COLS < kCols;
    if (tooSmall_) {
        drawTooSmall();
    }
    return true;
}

TerminalBackend::~TerminalBackend() {
    close();
}

// Colour pairs are set up as they are first needed, so even a terminal with few pairs has enough
// for the handful a screen uses. On an 8-colour terminal a bright foreground is the normal colour
// in bold.
int TerminalBackend::attributesFor(Pair pair, bool& bold) {
    const int fg = pair.fg & 15;
    const int bg = pair.bg & 7;
    bold = fg >= 8 && !brightColours_;
    if (!colourPairs_) {
        return 0;
    }
    const int shownFg = brightColours_ ? fg : fg & 7;
    short& number = pairNumbers_[shownFg][bg];
    if (number == 0) {
        if (nextPair_ >= COLOR_PAIRS) {
            return 0;
        }
        number = static_cast<short>(nextPair_++);
        const int ansiFg = ansiOfDos(shownFg);
        init_pair(number, static_cast<short>(ansiFg), static_cast<short>(ansiOfDos(bg)));
    }
    return number;
}

void TerminalBackend::drawCell(int row, int col, const Cell& cell) {
    bool bold = false;
    const int pairNumber = attributesFor(cell.pair, bold);
    attr_t attrs = bold ? A_BOLD : A_NORMAL;
    if (pairNumber == 0 && cell.pair.bg != 0) {
        attrs |= A_REVERSE;
    }
    const wchar_t text[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.ch)), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, static_cast<short>(pairNumber), nullptr);
    // The bottom-right cell of an exactly 80 x 25 terminal reports an error for the cursor that
    // cannot move on; the character is placed all the same.
    mvadd_wch(row - 1, col - 1, &cc);
}

void TerminalBackend::drawAll() {
    for (int row = 1; row <= kRows; ++row) {
        for (int col = 1; col <= kCols; ++col) {
            drawCell(row, col, last_[row - 1][col - 1]);
        }
    }
    shadow_ = last_;
    haveFrame_ = true;
}

void TerminalBackend::drawTooSmall() {
    erase();
    curs_set(0);
    const std::string note = "Please enlarge the terminal to 80 x 25 (it is " +
                             std::to_string(COLS) + " x " + std::to_string(LINES) + " now)";
    mvaddstr(0, 0, note.c_str());
    refresh();
}

void TerminalBackend::placeCursor(Cursor cursor) {
    move(cursor.row - 1, cursor.col - 1);
}

// Takes the new size from the terminal and redraws everything for it.
void TerminalBackend::handleResize() {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        resize_term(ws.ws_row, ws.ws_col);
    }
    tooSmall_ = LINES < kRows || COLS < kCols;
    haveFrame_ = false;
    clearok(curscr, TRUE);
    if (tooSmall_) {
        drawTooSmall();
        return;
    }
    erase();
    curs_set(1);
    drawAll();
    placeCursor(lastCursor_);
    refresh();
}

void TerminalBackend::present(const ScreenModel& screen) {
    if (!open_) {
        return;
    }
    // A resize signalled while the program was busy is dealt with before drawing.
    if (gResizePipe[0] >= 0) {
        char drain[64];
        bool resized = false;
        while (read(gResizePipe[0], drain, sizeof drain) > 0) {
            resized = true;
        }
        if (resized) {
            handleResize();
        }
    }
    if (haveFrame_ && everPresented_ && screen.version() == lastVersion_) {
        return;
    }
    for (int row = 1; row <= kRows; ++row) {
        for (int col = 1; col <= kCols; ++col) {
            last_[row - 1][col - 1] = screen.at(row, col);
        }
    }
    lastCursor_ = screen.cursor();
    lastVersion_ = screen.version();
    everPresented_ = true;
    if (tooSmall_) {
        return;
    }
    for (int row = 1; row <= kRows; ++row) {
        for (int col = 1; col <= kCols; ++col) {
            const Cell& cell = last_[row - 1][col - 1];
            if (!haveFrame_ || shadow_[row - 1][col - 1] != cell) {
                drawCell(row, col, cell);
                shadow_[row - 1][col - 1] = cell;
            }
        }
    }
    haveFrame_ = true;
    placeCursor(lastCursor_);
    refresh();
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
        wint_t wc = 0;
        const int kind = get_wch(&wc);
        if (kind == KEY_CODE_YES) {
            if (wc == KEY_RESIZE) {
                handleResize();
                continue;
            }
            Key key = translateKeyCode(static_cast<int>(wc));
            if (!key.empty()) {
                return key;
            }
            continue;
        }
        if (kind == OK) {
            return translateChar(wc);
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
            char drain[64];
            while (read(gResizePipe[0], drain, sizeof drain) > 0) {
            }
            handleResize();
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

// 18.2 ticks a second, counted from an arbitrary start; computed in whole numbers so a tick
// boundary is exact.
long TerminalBackend::ticks() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long tenths = static_cast<long long>(ts.tv_sec) * 182 +
                             static_cast<long long>(ts.tv_nsec) * 182 / 1000000000LL;
    return static_cast<long>(tenths / 10);
}

// Sleeps until the start of the next tick (tick t starts at t * 10 / 182 seconds).
void TerminalBackend::waitTickChange(long reading) {
    for (;;) {
        const long now = ticks();
        if (now != reading) {
            return;
        }
        const long long next10 = (static_cast<long long>(now) + 1) * 10;
        struct timespec at;
        at.tv_sec = static_cast<time_t>(next10 / 182);
        at.tv_nsec = static_cast<long>(((next10 % 182) * 1000000000LL + 181) / 182);
        if (at.tv_nsec >= 1000000000L) {
            at.tv_nsec -= 1000000000L;
            ++at.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
}

std::string TerminalBackend::date() {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%m-%d-%Y", &local);
    return text;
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
    if (gHaveTermios != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
    }
    writeFinalScreen();
    delscreen(static_cast<SCREEN*>(curses_));
    curses_ = nullptr;
}

// After curses has gone (and perhaps left the alternate screen) the last screen is written again
// onto the ordinary one, clipped to the terminal, with the cursor where the program left it.
void TerminalBackend::writeFinalScreen() const {
    std::string out = "\x1b[0m";
    if (everPresented_) {
        int rows = kRows;
        int cols = kCols;
        struct winsize ws {};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            rows = std::min<int>(rows, ws.ws_row);
            cols = std::min<int>(cols, ws.ws_col);
        }
        out += "\x1b[H\x1b[2J";
        for (int row = 1; row <= rows; ++row) {
            out += "\x1b[" + std::to_string(row) + ";1H";
            Pair shown{255, 255};
            for (int col = 1; col <= cols; ++col) {
                const Cell& cell = last_[row - 1][col - 1];
                if (cell.pair != shown) {
                    const int fg = cell.pair.fg & 15;
                    const int bg = cell.pair.bg & 7;
                    out += "\x1b[0;" + std::to_string((fg >= 8 ? 90 : 30) + ansiOfDos(fg & 7)) +
                           ";" + std::to_string(40 + ansiOfDos(bg)) + "m";
                    shown = cell.pair;
                }
                appendUtf8(out, cp437ToUnicode(cell.ch));
            }
        }
        out += "\x1b[0m\x1b[" + std::to_string(std::min(lastCursor_.row, rows)) + ";" +
               std::to_string(std::min(lastCursor_.col, cols)) + "H";
    }
    out += "\x1b[?25h";
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
}

void installSignalHandlers() {
    saveTermios();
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
