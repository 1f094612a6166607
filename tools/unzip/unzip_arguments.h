// The command line of UNZIP.EXE: UNZIP [-options] ZIPFILE [MEMBERS...].
//
// After the archive come member names or DOS wildcards, matched against the archive's entries
// without regard to case, one path component at a time ("*.DAT" takes the DAT files at the top of
// the archive, "SUB\*.DAT" those in SUB), never against the folder's files. Options: -o replace
// existing files without asking, -n never replace, -j drop the entries' folders, -q / -qq
// quieter, -t test the archive, -l / -v list it, -C (matching ignores case anyway), -d FOLDER
// extract into that existing DOS folder instead of the current one. Options that let names climb
// out (-:), write to the screen (-p, -c) or the like are refused with a clear message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unzipadapter {

enum class Mode { Extract, Test, List, ListVerbose };

struct UnzipRequest {
    Mode mode = Mode::Extract;
    bool overwrite = false;             // -o
    bool never = false;                 // -n
    bool junkPaths = false;             // -j
    int quiet = 0;                      // -q, -qq
    std::string archive;                // DOS name as given
    std::optional<std::string> folder;  // -d: the DOS folder to extract into
    std::vector<std::string> members;
    std::string error;  // set when the command line cannot be used
    bool help = false;  // no arguments, or -h
};

UnzipRequest parseUnzipArguments(const std::vector<std::string>& args);

// Whether the entry `path` (components separated by '/') is named by the member pattern
// `pattern` (components separated by '\' or '/'; DOS wildcards, case ignored).
bool memberMatches(std::string_view pattern, std::string_view path);

}  // namespace unzipadapter
