// The reason lines of the update's result screens (see reason.h).
#include "update/reason.h"

#include <algorithm>

#include "core/colours.h"
#include "host/text_file.h"

namespace zentis {

namespace {

constexpr int kReasonRow = 14;
constexpr std::size_t kReasonWidth = 72;

// One line of reason, controls made '?', broken at blanks into rows of the frame's width.
std::vector<std::string> rowsOf(const std::string& line) {
    std::vector<std::string> rows;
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
    return rows;
}

}  // namespace

void drawReason(Console& console, const std::vector<std::string>& lines) {
    std::vector<std::string> rows;
    std::size_t head = 0;  // the rows of the first line
    for (const std::string& line : lines) {
        const std::vector<std::string> more = rowsOf(line);
        rows.insert(rows.end(), more.begin(), more.end());
        if (head == 0) {
            head = std::min(more.size(), kReasonRows / 2);
        }
    }
    // Too many rows: the first line (what was tried) stays, and the last rows (the fetcher's or
    // the scanner's conclusion) are kept below it; the rows in between give way.
    if (rows.size() > kReasonRows) {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(head),
                   rows.end() - static_cast<std::ptrdiff_t>(kReasonRows - head));
    }
    console.setColour(kGrey, kBlack);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        console.positionCursor(kReasonRow + static_cast<int>(i), 5);
        console.print(rows[i]);
    }
}

std::string datServerAddress(const std::string& datHost) {
    return datHost.find(':') == std::string::npos ? datHost + ":21" : datHost;
}

bool fetcherReachedServer(const std::vector<std::string>& lines) {
    // The fetcher's own conclusions for a server that answered, but not with what was asked.
    static const char* const kAnswered[] = {
        "the file is larger than DAT_SIZE_LIMIT", "longer than FTP_DEADLINE",
        "the server answered with an error", "the server refused the login",
        "the server did not keep to the protocol"};
    for (const std::string& line : lines) {
        for (const char* words : kAnswered) {
            if (line.find(words) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> fetcherLines() {
    std::vector<std::string> lines;
    try {
        dos::TextReader file(kFetcherLog);
        std::string line;
        // The last lines count: the fetcher's conclusion comes at the end.
        while (file.readLine(line, 256)) {
            if (!line.empty()) {
                lines.push_back(line);
                if (lines.size() > kReasonRows) {
                    lines.erase(lines.begin());
                }
            }
        }
    } catch (const dos::FileError&) {
        // No log: the fetcher said nothing, or never ran.
    }
    return lines;
}

}  // namespace zentis
