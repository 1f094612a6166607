// What one scan is asked to do, as the command line and its checks settled it, and what it
// counted: the parts of the scan (its threads, its actions on files, its output) read the one
// and add to the other.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "tools/scanpm/actions.h"
#include "tools/scanpm/command_line.h"
#include "tools/scanpm/report.h"
#include "tools/scanpm/tree.h"

namespace scanpm {

struct ScanPlan {
    Options options;
    std::filesystem::path start;  // the file or folder to scan, relative to the drive's folder
    std::string startDos;         // its DOS path
    char drive = 'C';
    TreeOptions tree;                // its `drive` is the held folder everything is found beneath
    MoveFolder* moveInto = nullptr;  // the held folder of /MOVE, or null
    std::string moveDos;             // its DOS path, for the findings
    Report* report = nullptr;        // the open report, or null
    std::string commandLine;         // as the scanner was started
    unsigned threads = 1;
    // Tests only: called with a finding's DOS path after the file was scanned and before it is
    // deleted or moved, so a test can change the tree at that very moment.
    std::function<void(const std::string&)> beforeAction;
    // Tests only: called on the scanning thread with an entry's DOS path once its file is open,
    // before anything is read from the handle.
    std::function<void(const std::string&)> afterOpen;
};

struct ScanCounts {
    unsigned long files = 0;
    unsigned long infected = 0;
    unsigned long cleaned = 0;
    unsigned long deleted = 0;
    unsigned long moved = 0;
    unsigned long corrupted = 0;
    unsigned long errors = 0;
    unsigned long skipped = 0;  // not files, or outside the drive: passed over
    bool interrupted = false;
    bool nothingMatched = false;  // a wildcard was given and no file's name matched it
};

}  // namespace scanpm
