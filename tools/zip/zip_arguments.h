// The command line of ZIP.EXE: ZIP [-options] ZIPFILE [FILES...] - options anywhere, the first
// other word the archive, every further one a DOS file name or wildcard in the folder's files.
//
// Only the options that keep to the named files are taken: an option that names further host
// files or runs another command (-@, -i@, -b, -O, -T, -TT, -r and the like) would get around the
// drive map, so it is refused with a clear message.
#pragma once

#include <string>
#include <vector>

namespace zipadapter {

struct ZipRequest {
    std::vector<std::string> options;  // passed on to zip as given
    std::string archive;               // DOS name of the archive, ".ZIP" added when it has no
                                       // extension
    std::vector<std::string> files;    // DOS names and wildcards, in the order given
    std::string error;                 // set when the command line cannot be used
    bool help = false;                 // no arguments, or -h
};

ZipRequest parseZipArguments(const std::vector<std::string>& args);

}  // namespace zipadapter
