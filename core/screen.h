// The DOS text screen as plain data, and the one writer that applies the DOS print rules to it.
//
// The screen is 80 x 25 cells, rows and columns counted from 1. Each cell holds one code page 437
// character and a colour pair. Everything that reaches the screen - the program's own prints and
// the output of the commands it runs - is written through ScreenModel, which keeps the DOS rules:
// the 80th character of rows 1 to 23 moves the cursor to the next row at once, row 24 waits with
// that wrap until the next character or line end, rows 1 to 24 scroll and row 25 never does; a
// clear blanks rows 1 to 24 only; a background above 7 is shown as that number minus 8.
//
// The program prints through the console operations; a command's output arrives as terminal
// effects (a glyph, an erase, a scroll, a cursor move), which the cell-level operations below take
// under the same rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentis {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;
inline constexpr int kScrollRows = 24;  // rows 1 to 24 scroll; row 25 stands alone

struct Pair {
    std::uint8_t fg = 7;  // 0-15
    std::uint8_t bg = 0;  // 0-7 (a background above 7 is stored minus 8)
    bool operator==(const Pair&) const = default;
};

struct Cell {
    std::uint8_t ch = ' ';  // code page 437
    Pair pair{};
    bool operator==(const Cell&) const = default;
};

struct Cursor {
    int row = 1;
    int col = 1;
    bool operator==(const Cursor&) const = default;
};

// The colours a writer asks for. An empty component keeps what the cell already has: text written
// without a colour of its own takes the pair the cell shows, as DOS output leaves a cell's
// attribute alone. Reverse swaps the result.
struct Pen {
    std::optional<std::uint8_t> fg;  // 0-15
    std::optional<std::uint8_t> bg;  // 0-7
    bool reverse = false;
    static Pen of(Pair pair) { return {pair.fg, pair.bg, false}; }
    // The pair a cell ends up with when this pen paints over `old`.
    Pair over(Pair old) const;
};

// Rows top..bottom and columns left..right, counted from 1, both ends included.
struct Rect {
    int top = 1;
    int left = 1;
    int bottom = 1;
    int right = 1;
};

class ScreenModel {
  public:
    ScreenModel();

    // --- the console operations the screens use ---
    void setColour(int fg, int bg);
    void clear();  // rows 1-24 become spaces in the current pair; cursor to 1,1
    void position(int row, int col);
    void print(std::string_view text);      // leaving the line open
    void printLine(std::string_view text);  // then the cursor goes to column 1 of the next row
    void printNumber(long n);               // " 5 " or "-5 ", leaving the line open

    // --- the cell-level operations of a command's output ---
    // Writes one character at the cursor in `pen` and moves on, as print does.
    void putGlyph(std::uint8_t ch, const Pen& pen);
    // Back to column 1 of the cursor's row, carrying out a wrap that row 24 left waiting.
    void carriageReturn();
    // Blanks the cells of `rect` in `pen`. Row 25 belongs to the program: it is blanked only while
    // the cursor stands on it.
    void erase(Rect rect, const Pen& pen);
    // Moves the contents of `rect` up by `down` rows (down when negative) and left by `right`
    // columns (right when negative); the cells that come free are blank in `fill`. A vertical
    // move never reaches row 25.
    void scrollRect(Rect rect, int down, int right, Pair fill);
    // Places the cursor without the rules of `position` (kept on the screen; a waiting wrap is
    // dropped).
    void setCursor(Cursor c);

    // --- low-level access for the backends and the tests ---
    const Cell& at(int row, int col) const { return cells_[row - 1][col - 1]; }
    // Writing through this counts as a change (see version()).
    Cell& at(int row, int col) {
        ++version_;
        return cells_[row - 1][col - 1];
    }
    Pair current() const { return current_; }
    Cursor cursor() const { return cursor_; }
    // Moves rows top..bottom up by `n` rows (down when n < 0); the rows that come free are blank in
    // `fill`. Rows outside top..bottom are untouched.
    void scroll(int top, int bottom, int n, Pair fill);
    // The characters of one row as code page 437 bytes (80 of them).
    std::string rowText(int row) const;
    // Increases on every change, so a backend can tell whether there is anything to show.
    std::uint64_t version() const { return version_; }
    // True while the wrap after column 80 of row 24 waits for the next output (the cursor then
    // stands on the last character written), or while row 25 is full.
    bool wrapPending() const { return wrapPending_; }

  private:
    void newLine();
    void wrapIfPending();

    std::array<std::array<Cell, kCols>, kRows> cells_{};
    Pair current_{};
    Cursor cursor_{};
    // Printing the 80th column of row 24 does not scroll at once: the wrap waits for the next
    // character or line end, so a row-24 blanking print leaves the screen standing.
    bool wrapPending_ = false;
    std::uint64_t version_ = 0;
};

}  // namespace zentis
