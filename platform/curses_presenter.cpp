// Drawing the screen model with curses, and leaving the last screen behind (see
// curses_presenter.h).
#include "platform/curses_presenter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

// clang-format off
#include <curses.h>
// clang-format on

#include "core/cp437.h"
#include "platform/dos_colours.h"

namespace zentis {

void CursesPresenter::start() {
    if (has_colors()) {
        start_color();
        brightColours_ = COLORS >= 16;
        colourPairs_ = COLOR_PAIRS > 1;
    }
    tooSmall_ = LINES < kRows || COLS < kCols;
    if (tooSmall_) {
        drawTooSmall();
    }
}

// Colour pairs are set up as they are first needed, so even a terminal with few pairs has enough
// for the handful a screen uses. On an 8-colour terminal a bright foreground is the normal colour
// in bold.
int CursesPresenter::attributesFor(Pair pair, bool& bold) {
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

void CursesPresenter::drawCell(int row, int col, const Cell& cell) {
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

void CursesPresenter::drawAll() {
    for (int row = 1; row <= kRows; ++row) {
        for (int col = 1; col <= kCols; ++col) {
            drawCell(row, col, last_[row - 1][col - 1]);
        }
    }
    shadow_ = last_;
    haveFrame_ = true;
}

void CursesPresenter::drawTooSmall() {
    erase();
    curs_set(0);
    const std::string note = "Please enlarge the terminal to 80 x 25 (it is " +
                             std::to_string(COLS) + " x " + std::to_string(LINES) + " now)";
    mvaddstr(0, 0, note.c_str());
    refresh();
}

void CursesPresenter::placeCursor(Cursor cursor) {
    move(cursor.row - 1, cursor.col - 1);
}

// Takes the new size from the terminal and redraws everything for it.
void CursesPresenter::resize() {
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

void CursesPresenter::present(const ScreenModel& screen) {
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

// After curses has gone (and perhaps left the alternate screen) the last screen is written again
// onto the ordinary one, clipped to the terminal, with the cursor where the program left it.
void CursesPresenter::writeFinalScreen() const {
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

}  // namespace zentis
