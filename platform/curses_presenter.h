// The DOS screen model drawn on the terminal with ncursesw.
//
// Only the cells that changed since the last frame are sent to curses (it keeps the terminal
// traffic minimal from there). Colour pairs are made as they are first needed. A terminal smaller
// than 80 x 25 shows a note asking for more room instead of a clipped screen (the model goes on
// being kept, and comes back whole when the terminal is large enough), and everything is drawn
// again when the terminal changes size. When curses has gone, the last screen is written
// once more onto the terminal's ordinary screen.
#pragma once

#include <array>
#include <cstdint>

#include "core/screen.h"

namespace zentis {

class CursesPresenter {
  public:
    // Takes the terminal's colours and size; curses must run on it.
    void start();
    // Shows the model; nothing is sent when it has not changed since the last frame.
    void present(const ScreenModel& screen);
    // Redraws after a change of the terminal's size: the whole grid, or the enlarge note.
    void resize();
    // Writes the last screen to the terminal with plain escape sequences, after curses has left,
    // with the cursor where the program left it.
    void writeFinalScreen() const;
    // Whether the enlarge note stands in place of the screen: nothing of the screen is visible.
    bool tooSmall() const { return tooSmall_; }

  private:
    void drawAll();
    void drawCell(int row, int col, const Cell& cell);
    void drawTooSmall();
    void placeCursor(Cursor cursor);
    int attributesFor(Pair pair, bool& bold);

    bool tooSmall_ = false;
    bool haveFrame_ = false;      // a frame was presented since the last full redraw
    bool everPresented_ = false;  // there is a last screen to leave behind
    bool brightColours_ = false;  // 16 colours: DOS 8-15 on ANSI 8-15
    bool colourPairs_ = false;    // the terminal has colour pairs to use
    std::array<std::array<short, 8>, 16> pairNumbers_{};  // DOS fg x bg -> curses pair, 0: none yet
    int nextPair_ = 1;
    std::array<std::array<Cell, kCols>, kRows> shadow_{};  // what the terminal shows now
    std::array<std::array<Cell, kCols>, kRows> last_{};    // the last presented model
    Cursor lastCursor_{};
    std::uint64_t lastVersion_ = 0;
};

}  // namespace zentis
