// The scanner's command line: SCANPM path [switches], SCANPM /EXTLIST, or
// SCANPM /LOADTEST=DIR [/REPORT=FILE], which takes no other switch.
//
// Switches are accepted in any letter case and in any order, apart or run together ("/SUB/ALL").
// The path is a DOS path; the one argument that is not a switch (nor the folder after /MOVE) is
// taken as the path, an empty one included, so that an empty path is refused rather than taken
// for a missing one. Anything the scanner does not understand is refused before any scan starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scanpm {

struct Options {
    std::optional<std::string> path;    // the DOS path to scan, as given
    bool sub = false;                   // /SUB: subfolders too
    bool all = false;                   // /ALL: every file, not only the default extensions
    bool unzip = false;                 // /UNZIP: inside archives
    bool analyze = false;               // /ANALYZE: heuristics
    bool clean = false;                 // /CLEAN: disinfect (not possible: said so)
    bool del = false;                   // /DEL: delete infected files
    std::optional<std::string> move;    // /MOVE DIR: move infected files into DIR
    bool rptAll = false;                // /RPTALL: every file scanned in the report
    bool rptCor = false;                // /RPTCOR: corrupted files in the report
    bool rptErr = false;                // /RPTERR: errors in the report
    bool append = false;                // /APPEND: append to the report
    bool allOle = false;                // /ALLOLE: OLE2 documents whatever their extension
    bool vid = false;                   // /VID: signature names on the screen
    bool noMem = false;                 // /NOMEM: no memory scan (there is none here)
    bool extList = false;               // /EXTLIST: print the default extensions and end
    bool stopEngine = false;            // /STOPENGINE: end the resident engine, scan nothing
    std::optional<std::string> report;  // /REPORT=FILE
    // /LOADTEST=DIR: load the DAT set as it will be with the DATs of DIR in place, scan nothing.
    std::optional<std::string> loadTest;
};

// A command line that cannot be run; the text says why, fit to show the user.
// The report named on the line (if any) is kept, so the refusal can be written there: a report
// left from an earlier scan must not pass for the result of this one.
struct UsageError {
    std::string message;
    std::optional<std::string> report;
    bool append = false;
    bool loadTest = false;  // the line asked for a load test: the report says so in its form
};

std::variant<Options, UsageError> parseCommandLine(const std::vector<std::string>& args);

// The short help printed with a usage error.
const char* usageText();

// The default list of extensions (upper case, without the dot), in the order shown.
const std::vector<std::string_view>& defaultExtensions();
// True when the file name's extension is on the default list.
bool hasDefaultExtension(std::string_view fileName);
// The /EXTLIST output: at most 17 lines of at most 80 columns, the list itself on lines 4 on.
std::vector<std::string> extensionListLines();

}  // namespace scanpm
