// Why an update step failed, as the screen shows it below the result: a few lines in grey, inside
// the frame, rows 14 to 21. The lines come from the fetcher (what wget printed, kept in WGET.LOG)
// or from the program's own checks; they are outside text, so nothing in them reaches the screen
// as a control.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/console.h"

namespace zentis {

// The file in which WGET.EXE keeps the last lines the fetcher printed.
inline constexpr const char* kFetcherLog = "WGET.LOG";

// The most rows of reason a result screen shows (and lines kept of the engine's word).
inline constexpr std::size_t kReasonRows = 8;

// Shows `lines` from row 14 on, in 7 on 0: control characters as '?', each broken at blanks into
// rows of the frame's width, at most eight rows.
void drawReason(Console& console, const std::vector<std::string>& lines);

// The lines of WGET.LOG, at most eight; none when there is no such file.
std::vector<std::string> fetcherLines();

}  // namespace zentis
