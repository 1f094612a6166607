// Scanning: the scanner launch, the scan options screen and the scanner's default extension list,
// the main menu's S, O and V, and the log viewer that follows a scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/commands.h"

namespace zentis {

Step launchScanner(App& app);
Step showScanOptions(App& app);
Step showExtensionList(App& app);
// The scanner's report SCANPM.LOG, a page of 23 lines at a time; reached from the scan's prompt.
Step showScanLog(App& app);

// The scanner's command line for the options and path in force. The path is one literal piece.
CommandLine scanCommandLine(const RunState& state);

// A typed scan path is taken when it starts with a drive letter and a colon.
bool scanPathAccepted(std::string_view text);

// The log viewer's two readings of SCANPM.LOG, each from the start of the file: the line count
// (dos::FileError when the file cannot be read or holds no text), and the page at `offset`
// drawn on rows 1 to 23 with the offset on row 25.
std::uint64_t countLogLines();
void drawLogPage(Console& console, std::uint64_t offset);

// One line of the report as at most 80 screen cells of code page 437: valid UTF-8 as the
// character it stands for, any other byte as the code page 437 character of that byte, tabs to
// the next multiple of eight columns; a line cut at the screen's edge ends in a mark.
std::string logLineCells(std::string_view bytes);

}  // namespace zentis
