// Rendering screens to the fixture format, and comparing them with fixture files row by row.
#include "tests/support/screen_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/cp437.h"
#include "tests/support/read_file.h"

namespace zentis::testing {

namespace {

// renderScreen writes this line and screenMatches looks for it, so changing it invalidates every
// stored fixture.
constexpr const char* kSeparator = "--";

std::string fgRow(const ScreenModel& screen, int row) {
    std::string out;
    for (int col = 1; col <= kCols; ++col) {
        // The mask keeps the index inside the 16 digits, so each cell gives exactly one character
        // and colour 11 shows as b.
        out += "0123456789abcdef"[screen.at(row, col).pair.fg & 15];
    }
    return out;
}

std::string bgRow(const ScreenModel& screen, int row) {
    std::string out;
    for (int col = 1; col <= kCols; ++col) {
        // Three bits are kept, so the digit runs from 0 to 7 and a string index equals the column
        // minus one.
        out += static_cast<char>('0' + (screen.at(row, col).pair.bg & 7));
    }
    return out;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // getline drops the line end and adds no empty line after a final one, so a fixture saved
    // without its last newline still splits into the same number of lines.
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The columns where two colour rows differ, marked with '^' (the text rows are compared whole,
// since their UTF-8 does not line up byte for column).
std::string marks(const std::string& a, const std::string& b) {
    std::string out;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // A position past the end of the shorter row counts as different, so a fixture row cut
        // short is marked to its end. For "0770" and "0710" the result is two spaces, a '^' and a
        // space.
        const bool same = i < a.size() && i < b.size() && a[i] == b[i];
        out += same ? ' ' : '^';
    }
    return out;
}

}  // namespace

std::string rowText(const ScreenModel& screen, int row) {
    std::string out;
    for (int col = 1; col <= kCols; ++col) {
        // One cell may become several bytes here, so the result must not be indexed by column.
        appendUtf8(out, cp437ToUnicode(screen.at(row, col).ch));
    }
    return out;
}

std::string rowTrimmed(const ScreenModel& screen, int row) {
    std::string out = rowText(screen, row);
    // On a row of spaces alone the search returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

Pair cellPair(const ScreenModel& screen, int row, int col) {
    return screen.at(row, col).pair;
}

std::string renderScreen(const ScreenModel& screen) {
    std::string out;
    for (int row = 1; row <= kRows; ++row) {
        out += rowText(screen, row) + "\n";
    }
    out += std::string(kSeparator) + "\n";
    for (int row = 1; row <= kRows; ++row) {
        out += fgRow(screen, row) + "\n";
    }
    out += std::string(kSeparator) + "\n";
    for (int row = 1; row <= kRows; ++row) {
        out += bgRow(screen, row) + "\n";
    }
    return out;
}

::testing::AssertionResult screenMatches(const ScreenModel& screen,
                                         const std::string& fixturePath) {
    // Without the variable the fixture path is taken relative to the current folder.
    const char* root = std::getenv("ZENTIS_FIXTURES");
    const std::filesystem::path path = std::filesystem::path(root ? root : ".") / fixturePath;
    const std::string actual = renderScreen(screen);

    const char* update = std::getenv("ZENTIS_UPDATE_FIXTURES");
    // Only the exact value "1" switches to writing. This branch returns a failure, so a run that
    // rewrites fixtures cannot pass as a comparison.
    if (update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << actual;
        return ::testing::AssertionFailure()
               << "wrote the actual screen to " << path << " (ZENTIS_UPDATE_FIXTURES=1); check it "
               << "and run again without the variable";
    }

    // readWholeFile returns an empty string for a file it cannot open, so this check is what tells
    // a missing fixture from an empty one.
    if (::access(path.c_str(), R_OK) != 0) {
        return ::testing::AssertionFailure()
               << "cannot read the fixture " << path
               << " (run with ZENTIS_UPDATE_FIXTURES=1 to create it)\nactual screen:\n"
               << actual;
    }
    const std::vector<std::string> want = splitLines(readWholeFile(path));
    const std::vector<std::string> got = splitLines(actual);
    // The size is tested first because it makes the indexing after it valid: 3 * 25 + 2 = 77
    // lines, with separators at indexes 25 and 51.
    if (want.size() != got.size() || want[kRows] != kSeparator ||
        want[2 * kRows + 1] != kSeparator) {
        return ::testing::AssertionFailure()
               << "the fixture " << path << " is not 25 text lines, \"--\", 25 foreground lines, "
               << "\"--\", 25 background lines\nactual screen:\n"
               << actual;
    }

    std::ostringstream report;
    int differing = 0;
    for (int row = 1; row <= kRows; ++row) {
        const size_t t = static_cast<size_t>(row - 1);
        // Each block starts one separator after the previous one ends. Row 1 uses indexes 0, 26
        // and 52, and row 25 uses 24, 50 and 76.
        const size_t f = t + kRows + 1;
        const size_t b = f + kRows + 1;
        if (want[t] == got[t] && want[f] == got[f] && want[b] == got[b]) {
            continue;
        }
        ++differing;
        report << "row " << row << ":\n";
        if (want[t] != got[t]) {
            report << "  text expected |" << want[t] << "|\n"
                   << "       actual   |" << got[t] << "|\n";
        }
        if (want[f] != got[f]) {
            // The marks are indented by 17 spaces, the width of the label up to and including '|',
            // so each '^' stands under its column.
            report << "  fg   expected |" << want[f] << "|\n"
                   << "       actual   |" << got[f] << "|\n"
                   << "                 " << marks(want[f], got[f]) << "\n";
        }
        if (want[b] != got[b]) {
            report << "  bg   expected |" << want[b] << "|\n"
                   << "       actual   |" << got[b] << "|\n"
                   << "                 " << marks(want[b], got[b]) << "\n";
        }
    }
    if (differing == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << differing << " row(s) differ from " << path << ":\n"
                                         << report.str();
}

}  // namespace zentis::testing
