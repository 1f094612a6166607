// The log viewer: the scanner's report SCANPM.LOG, 23 lines at a time on rows 1 to 23, a fixed
// status line on row 25, one line of scroll per arrow key.
//
// The viewer holds nothing of the file: the lines are counted once on opening, and every page
// draw opens the file again and reads it from its first line up to the last line shown, keeping
// only the line being read (and at most a screen's width of it). There is no index of line
// positions and no page cache, so the memory used does not depend on the size of the file.
//
// A report is outside input: its bytes are shown as text, never passed on as control sequences.
// Each file line takes exactly one screen row; a line wider than the screen is cut at column 80,
// where a mark says so, so the page never reaches row 24 and never scrolls.
#include <string>

#include "core/colours.h"
#include "core/cp437.h"
#include "core/main_menu.h"
#include "host/text_file.h"
#include "scan/scan.h"

namespace zentis {

namespace {

constexpr const char* kLogFile = "SCANPM.LOG";
constexpr int kPageRows = 23;
// Bytes of a line kept for its row: no byte shows in less than one column (a tab in more), and a
// character of UTF-8 takes at most four bytes, so 4 x 81 bytes always fill more than the row.
constexpr size_t kLineBytes = 4 * (kCols + 1);
constexpr std::uint8_t kCutMark = 175;  // », in column 80 of a line cut there
constexpr std::uint8_t kNoGlyph = '?';  // a character code page 437 cannot show

// The length of a well-formed UTF-8 sequence at the start of `s` (2 to 4 bytes) and its code
// point, or 0 when the bytes there are not one: no overlong forms, no surrogates, nothing past
// U+10FFFF.
size_t utf8Sequence(std::string_view s, char32_t& cp) {
    const auto b = [&](size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = b(0);
    size_t length;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (s.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const std::uint8_t c = b(i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) {
            return 0;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return length;
}

// The status line, drawn once per visit; the page draw prints only the offset over it.
void drawStatusLine(Console& console) {
    console.positionCursor(25, 1);
    console.setColour(kLightCyan, kBlack);
    console.print("   SCANPM.LOG");
    console.setColour(kYellow, kBlack);
    console.print("            Arrow keys scroll");
    console.setColour(kLightRed, kBlack);
    console.print("             Esc key to exit");
}

}  // namespace

std::string logLineCells(std::string_view bytes) {
    std::string cells;
    cells.reserve(kCols + 8);
    for (size_t i = 0; i < bytes.size() && cells.size() <= kCols;) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (byte == '\t') {
            cells.append(8 - cells.size() % 8, ' ');
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t length = byte >= 0x80 ? utf8Sequence(bytes.substr(i), cp) : 0;
        if (length == 0) {
            // ASCII, control bytes and bytes that are no UTF-8: the code page 437 character of
            // the byte itself (a control byte shows its glyph, NUL a blank).
            cells += static_cast<char>(byte);
            ++i;
            continue;
        }
        const std::uint8_t shown = cp <= 0xFFFF ? unicodeToCp437(cp) : kNoGlyph;
        cells += static_cast<char>(shown);
        i += length;
    }
    if (cells.size() > kCols) {
        cells.resize(kCols);
        cells.back() = static_cast<char>(kCutMark);
    }
    return cells;
}

std::uint64_t countLogLines() {
    dos::TextReader file(kLogFile);
    const std::uint64_t lines = file.skipLines(UINT64_MAX);
    if (lines == 0) {
        throw dos::FileError("SCANPM.LOG holds no text");
    }
    return lines;
}

void drawLogPage(Console& console, std::uint64_t offset) {
    console.setColour(kWhite, kBlack);
    console.positionCursor(1, 1);
    const std::string blank(kCols, ' ');
    for (int row = 1; row <= kPageRows; ++row) {
        console.print(blank);
    }
    {
        dos::TextReader file(kLogFile);
        file.skipLines(offset);
        std::string line;
        for (int row = 1; row <= kPageRows && file.readLine(line, kLineBytes); ++row) {
            console.positionCursor(row, 1);
            console.print(logLineCells(line));
        }
    }
    console.positionCursor(25, 43);
    console.setColour(kLightMagenta, kBlack);
    console.printNumber(static_cast<long>(offset));
    console.print("  ");
}

// Esc leaves; otherwise only the key's last character counts, so the letters P and H scroll like
// the arrows whose scan codes they share. A key that does not scroll draws nothing.
Step showScanLog(App& app) {
    Console& console = app.console;
    console.setColour(kBlack, kBlack);
    console.clearScreen();
    drawStatusLine(console);
    const std::uint64_t lines = countLogLines();
    const std::uint64_t highest = lines > kPageRows ? lines - kPageRows : 0;
    std::uint64_t offset = 0;
    drawLogPage(console, offset);
    for (;;) {
        const Key key = console.nextKey();
        if (key.empty()) {
            continue;
        }
        if (key.starts_with(keys::kEsc)) {
            return Step{showMainMenu};
        }
        const char last = key.back();
        if (last == 80 && offset < highest) {
            drawLogPage(console, ++offset);
        } else if (last == 72 && offset > 0) {
            drawLogPage(console, --offset);
        }
    }
}

}  // namespace zentis
