// What a scan shows and writes. On a terminal a status line names the file being scanned; it is
// redrawn in place at most every 50 ms and wiped before any other line. Each finding takes a
// line of its own on the screen and, as the switches ask, in the report; the summary closes both.
// Every line passes through printable() first: file names may hold any byte.
//
// The screen is written directly, without buffering, so that a stop is never held up behind a
// screen that blocks (a terminal held with Ctrl-S): after a stop a write that would block is
// dropped.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tools/scanpm/report.h"
#include "tools/scanpm/scan_plan.h"

namespace scanpm {

// Writes `text` to the screen (standard output); gives up at once after a stop when the screen
// would block.
void screenWrite(std::string_view text);

class ScanOutput {
  public:
    // The status line is redrawn at most this often.
    static constexpr auto kStatusInterval = std::chrono::milliseconds(50);

    // `report` is the open report, or null.
    explicit ScanOutput(Report* report);

    // Names `dos` as the file being scanned, if it changed and the last redraw is old enough.
    void scanning(const std::string& dos);
    // Wipes the status line, if it is shown.
    void clearStatus();
    // A line of the report alone.
    void reportLine(const std::string& line);
    // A finding: `screen` on a line of its own, and `report` (unless empty) in the report.
    void finding(const std::string& screen, const std::string& report);

  private:
    void drawStatus(const std::string& dos);

    Report* const report_;
    const bool tty_;
    bool statusShown_ = false;
    std::string statusName_;
    std::chrono::steady_clock::time_point lastStatus_ =
        std::chrono::steady_clock::now() - kStatusInterval;
};

// The summary of the counts. `notFound` is DOS's message for a wildcard that matched no file;
// `engineLines` tell how the daemons served, after the counts.
std::vector<std::string> summaryLines(const ScanCounts& c, const std::string& notFound,
                                      const std::vector<std::string>& engineLines);

}  // namespace scanpm
