// The reason lines of the update's result screens (see reason.h).
#include "update/reason.h"

#include "core/colours.h"
#include "dos/text_file.h"

namespace zentis {

namespace {

constexpr int kReasonRow = 14;
constexpr std::size_t kReasonWidth = 72;

}  // namespace

void drawReason(Console& console, const std::vector<std::string>& lines) {
    // Each line, controls made '?', is broken at blanks into rows of the frame's width.
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        std::string rest = line.substr(0, 512);
        for (char& c : rest) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f) {
                c = '?';
            }
        }
        while (rest.size() > kReasonWidth) {
            std::size_t cut = rest.rfind(' ', kReasonWidth);
            if (cut == std::string::npos || cut == 0) {
                cut = kReasonWidth;
            }
            rows.push_back(rest.substr(0, cut));
            rest.erase(0, rest[cut] == ' ' ? cut + 1 : cut);
        }
        rows.push_back(rest);
    }
    console.setColour(kGrey, kBlack);
    for (std::size_t i = 0; i < rows.size() && i < kReasonRows; ++i) {
        console.positionCursor(kReasonRow + static_cast<int>(i), 5);
        console.print(rows[i]);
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
