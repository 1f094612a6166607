// Reading ZIP.EXE's command line (see zip_arguments.h).
#include "tools/zip/zip_arguments.h"

#include <string_view>

#include "dos/names.h"

namespace zipadapter {

namespace {

// Single-letter options that only change how the named files are stored: compression level,
// quiet and verbose, move into the archive, junk folder names, no folder entries, update,
// freshen, DOS names, line ends, grow, archive time.
constexpr std::string_view kLetters = "0123456789qvmjDufklgo";

bool hasExtension(std::string_view dosName) {
    const size_t sep = dosName.find_last_of("\\/:");
    const std::string_view last = sep == std::string_view::npos ? dosName : dosName.substr(sep + 1);
    return last.find('.') != std::string_view::npos;
}

}  // namespace

ZipRequest parseZipArguments(const std::vector<std::string>& args) {
    ZipRequest r;
    if (args.empty()) {
        r.help = true;
        return r;
    }
    for (const std::string& a : args) {
        if (a.size() >= 2 && a[0] == '-') {
            if (a == "-h" || a == "-?" || a == "--help") {
                r.help = true;
                return r;
            }
            for (size_t i = 1; i < a.size(); ++i) {
                if (kLetters.find(a[i]) == std::string_view::npos) {
                    r.error = "option " + a + " is not supported here";
                    return r;
                }
            }
            r.options.push_back(a);
        } else if (a.empty() || a == "-") {
            r.error = "an empty name or \"-\" is not supported here";
            return r;
        } else if (r.archive.empty()) {
            if (dos::hasWildcards(a)) {
                r.error = "the archive name " + a + " holds wildcards";
                return r;
            }
            r.archive = hasExtension(a) ? a : a + ".ZIP";
        } else {
            r.files.push_back(a);
        }
    }
    if (r.archive.empty()) {
        r.error = "no archive is named";
    }
    return r;
}

}  // namespace zipadapter
