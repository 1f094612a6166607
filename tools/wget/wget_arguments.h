// The command line of WGET.EXE: WGET [-options] URL...
//
// The addresses are ftp://, http:// or https:// ones. -O NAME (also -ONAME, --output-document=NAME)
// names the file to store into as a DOS name ("-" for the screen). Taken as they are: -nv, -q,
// -v (and their long forms), -t N / --tries=N, -T N / --timeout=N, --passive-ftp,
// --no-passive-ftp, --progress=TYPE. Every other option - those that name host files, read
// further addresses or settings, or store elsewhere - is refused with a clear message.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wgetadapter {

struct WgetRequest {
    std::vector<std::string> options;   // passed on to wget as given
    std::optional<std::string> output;  // the -O name, DOS form, or "-"
    std::vector<std::string> urls;
    std::string error;  // set when the command line cannot be used
    bool help = false;  // -h
};

WgetRequest parseWgetArguments(const std::vector<std::string>& args);

}  // namespace wgetadapter
