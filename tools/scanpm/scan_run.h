// One scan: a pool of threads over one shared engine scans the files of the walk (scan_pool.h),
// while the main thread takes the results in path order, counts each, has the infected files
// deleted or moved (infected_files.h), and shows and reports the findings (scan_output.h).
//
// Ctrl-C (and a hang-up or termination of the terminal) stops the scan: no further file is
// started, the report gets its summary marked as interrupted, and the program ends within a
// fraction of a second, also while a large file is still being scanned or the screen is blocked.
#pragma once

#include "tools/scanpm/file_scanner.h"
#include "tools/scanpm/scan_output.h"
#include "tools/scanpm/scan_plan.h"
#include "tools/scanpm/screen_text.h"
#include "tools/scanpm/stop_signal.h"

namespace scanpm {

// Runs the scan. Returns when it is complete or stopped; `workersLeft` tells that threads are still
// busy in the engine, in which case the caller must end the process without unwinding.
ScanCounts runScan(const ScanPlan& plan, FileScanner& scanner, bool& workersLeft);

}  // namespace scanpm
