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
// rows of the frame's width, at most eight rows. When there are more, the rows of the first line
// (what was tried) and the last rows (the conclusion) are shown.
void drawReason(Console& console, const std::vector<std::string>& lines);

// The last lines of WGET.LOG, at most eight; none when there is no such file.
std::vector<std::string> fetcherLines();

// The DAT server as the fetcher tries it: host:port, port 21 when the setting names none.
std::string datServerAddress(const std::string& datHost);

// True when the fetcher's lines say the server answered but did not hand out what was asked (a
// listing or file over DAT_SIZE_LIMIT, a transfer past FTP_DEADLINE, an error reply).
bool fetcherReachedServer(const std::vector<std::string>& lines);

}  // namespace zentis
