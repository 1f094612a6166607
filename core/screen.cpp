// The DOS print rules applied to the 80 x 25 screen model.
//
// Every character that reaches the screen goes through ScreenModel, so the few DOS oddities live
// here only: the wrap at once after column 80 of rows 1 to 23, the deferred wrap at the end of row
// 24, row 25 that neither wraps nor scrolls, a clear that leaves row 25 alone, and backgrounds
// above 7 folded onto 0-7.
#include "core/screen.h"

#include <algorithm>

namespace zentis {

namespace {

Cursor clamped(Cursor c) {
    return {std::clamp(c.row, 1, kRows), std::clamp(c.col, 1, kCols)};
}

}  // namespace

ScreenModel::ScreenModel() = default;

void ScreenModel::setColour(int fg, int bg) {
    current_.fg = static_cast<std::uint8_t>(fg & 15);
    current_.bg = static_cast<std::uint8_t>(bg & 7);  // 8-15 show as 0-7
    ++version_;
}

void ScreenModel::clear() {
    for (int row = 1; row <= kScrollRows; ++row) {
        for (Cell& cell : cells_[row - 1]) {
            cell = Cell{' ', current_};
        }
    }
    cursor_ = {1, 1};
    wrapPending_ = false;
    ++version_;
}

void ScreenModel::position(int row, int col) {
    cursor_ = clamped({row, col});
    wrapPending_ = false;
    ++version_;
}

void ScreenModel::setCursor(Cursor c) {
    cursor_ = clamped(c);
    wrapPending_ = false;
    ++version_;
}

void ScreenModel::print(std::string_view text) {
    const Pen pen = Pen::of(current_);
    for (char ch : text) {
        putGlyph(static_cast<std::uint8_t>(ch), pen);
    }
    ++version_;
}

void ScreenModel::printLine(std::string_view text) {
    print(text);
    newLine();
    ++version_;
}

void ScreenModel::printNumber(long n) {
    std::string text = n < 0 ? std::string() : std::string(" ");
    text += std::to_string(n);
    text += ' ';
    print(text);
}

Pair Pen::over(Pair old) const {
    Pair pair{fg.value_or(old.fg), bg.value_or(old.bg)};
    if (reverse) {
        pair = {pair.bg, static_cast<std::uint8_t>(pair.fg & 7)};
    }
    return pair;
}

// Writes one character at the cursor and moves on; at column 80 rows 1-23 wrap at once, row 24
// waits for the next output, and row 25 keeps the cursor and drops whatever follows.
void ScreenModel::putGlyph(std::uint8_t ch, const Pen& pen) {
    ++version_;
    if (wrapPending_ && cursor_.row == kRows) {
        return;
    }
    wrapIfPending();
    Cell& cell = cells_[cursor_.row - 1][cursor_.col - 1];
    cell = Cell{ch, pen.over(cell.pair)};
    if (cursor_.col < kCols) {
        ++cursor_.col;
    } else if (cursor_.row < kScrollRows) {
        ++cursor_.row;
        cursor_.col = 1;
    } else {
        wrapPending_ = true;
    }
}

void ScreenModel::carriageReturn() {
    if (cursor_.row == kRows) {
        wrapPending_ = false;
    }
    wrapIfPending();
    cursor_.col = 1;
    ++version_;
}

// A line end: the waiting wrap of row 24 first, then down a row, scrolling from row 24; row 25
// only returns to its column 1.
void ScreenModel::newLine() {
    const bool onRow25 = cursor_.row == kRows;
    carriageReturn();
    if (onRow25) {
        return;
    }
    if (cursor_.row < kScrollRows) {
        ++cursor_.row;
    } else {
        scroll(1, kScrollRows, 1, current_);
    }
}

// Carries out the wrap that printing column 80 of row 24 left waiting: rows 1-24 scroll up.
void ScreenModel::wrapIfPending() {
    if (!wrapPending_) {
        return;
    }
    wrapPending_ = false;
    scroll(1, kScrollRows, 1, current_);
    cursor_ = {kScrollRows, 1};
}

void ScreenModel::erase(Rect rect, const Pen& pen) {
    const int lastRow = cursor_.row == kRows ? kRows : kScrollRows;
    for (int row = std::max(rect.top, 1); row <= std::min(rect.bottom, lastRow); ++row) {
        for (int col = std::max(rect.left, 1); col <= std::min(rect.right, kCols); ++col) {
            Cell& cell = cells_[row - 1][col - 1];
            cell = Cell{' ', pen.over(cell.pair)};
        }
    }
    ++version_;
}

void ScreenModel::scrollRect(Rect rect, int down, int right, Pair fill) {
    const int top = std::max(rect.top, 1);
    const int bottom = std::min(rect.bottom, down != 0 ? kScrollRows : kRows);
    const int left = std::max(rect.left, 1);
    const int width = std::min(rect.right, kCols) - left + 1;
    if (top > bottom || width <= 0) {
        return;
    }
    if (right == 0 && width == kCols) {
        scroll(top, bottom, down, fill);
        return;
    }
    const int height = bottom - top + 1;
    std::array<std::array<Cell, kCols>, kRows> moved;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const int fromRow = r + down;
            const int fromCol = c + right;
            const bool inside = fromRow >= 0 && fromRow < height && fromCol >= 0 && fromCol < width;
            moved[r][c] = inside ? cells_[top + fromRow - 1][left + fromCol - 1] : Cell{' ', fill};
        }
    }
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            cells_[top + r - 1][left + c - 1] = moved[r][c];
        }
    }
    ++version_;
}

void ScreenModel::scroll(int top, int bottom, int n, Pair fill) {
    top = std::clamp(top, 1, kRows);
    bottom = std::clamp(bottom, 1, kRows);
    if (top > bottom || n == 0) {
        return;
    }
    const int height = bottom - top + 1;
    const int shift = std::clamp(n, -height, height);
    std::array<Cell, kCols> blank;
    blank.fill(Cell{' ', fill});
    if (shift > 0) {
        for (int row = top; row <= bottom; ++row) {
            const int from = row + shift;
            cells_[row - 1] = from <= bottom ? cells_[from - 1] : blank;
        }
    } else {
        for (int row = bottom; row >= top; --row) {
            const int from = row + shift;
            cells_[row - 1] = from >= top ? cells_[from - 1] : blank;
        }
    }
    ++version_;
}

std::string ScreenModel::rowText(int row) const {
    std::string text;
    text.reserve(kCols);
    for (const Cell& cell : cells_[row - 1]) {
        text += static_cast<char>(cell.ch);
    }
    return text;
}

}  // namespace zentis
