// The reason lines of the update's result screens (see reason.h).
#include "update/reason.h"

#include "dos/text_file.h"

namespace zentis {

namespace {

constexpr int kReasonRow = 14;
constexpr std::size_t kReasonRows = 8;
constexpr std::size_t kReasonWidth = 72;

}  // namespace

void drawReason(Console& console, const std::vector<std::string>& lines) {
    console.setColour(7, 0);
    int row = kReasonRow;
    for (std::size_t i = 0; i < lines.size() && i < kReasonRows; ++i) {
        std::string shown = lines[i].substr(0, kReasonWidth);
        for (char& c : shown) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f) {
                c = '?';
            }
        }
        console.positionCursor(row++, 5);
        console.print(shown);
    }
}

std::vector<std::string> fetcherLines() {
    std::vector<std::string> lines;
    try {
        dos::TextReader file(kFetcherLog);
        std::string line;
        while (lines.size() < kReasonRows && file.readLine(line, 256)) {
            if (!line.empty()) {
                lines.push_back(line);
            }
        }
    } catch (const dos::FileError&) {
        // No log: the fetcher said nothing, or never ran.
    }
    return lines;
}

}  // namespace zentis
