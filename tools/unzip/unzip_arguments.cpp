// Reading UNZIP.EXE's command line and matching member patterns (see unzip_arguments.h).
#include "tools/unzip/unzip_arguments.h"

#include "dos/names.h"

namespace unzipadapter {

namespace {

// Turns the argument list into one UnzipRequest and later decides which archive entries its member
// patterns name. Parsing is a single pass from left to right: options count only until the archive
// name is seen, and everything after it is a member. Bad input is reported through the error
// field, with the fields filled so far left as they are, so a caller has to look at help and error
// first. Matching cuts pattern and entry path into pieces with the helper here, which drops empty
// pieces, so "SUB\\*.DAT" gives "SUB" and "*.DAT". The pieces are views into the given text, which
// must outlive them.
std::vector<std::string_view> components(std::string_view path, std::string_view separators) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || separators.find(path[i]) != std::string_view::npos) {
            if (i > start) {
                out.push_back(path.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return out;
}

}  // namespace

UnzipRequest parseUnzipArguments(const std::vector<std::string>& args) {
    UnzipRequest r;
    if (args.empty()) {
        r.help = true;
        return r;
    }
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        // A lone "-" is too short to be an option and is taken as a name. Once the archive is set,
        // a name such as "-x" is a member.
        if (a.size() >= 2 && a[0] == '-' && r.archive.empty()) {
            // Help is recognised only as a whole argument; an "h" inside a group such as "-qh"
            // reaches the default case and is refused.
            if (a == "-h" || a == "-?" || a == "--help") {
                r.help = true;
                return r;
            }
            // Letters may be grouped: "-oqq" sets overwrite and raises quiet by two. Among t, l
            // and v the last one given wins.
            for (size_t i = 1; i < a.size(); ++i) {
                switch (a[i]) {
                    case 'o':
                        r.overwrite = true;
                        break;
                    case 'n':
                        r.never = true;
                        break;
                    case 'j':
                        r.junkPaths = true;
                        break;
                    case 'q':
                        ++r.quiet;
                        break;
                    case 't':
                        r.mode = Mode::Test;
                        break;
                    case 'l':
                        r.mode = Mode::List;
                        break;
                    case 'v':
                        r.mode = Mode::ListVerbose;
                        break;
                    case 'C':
                        break;
                    case 'd':
                        // The folder follows, joined to the option or as the next argument.
                        if (i + 1 < a.size()) {
                            // The rest of the argument is the folder, so "-qdOUT" sets quiet and
                            // then the folder "OUT".
                            r.folder = a.substr(i + 1);
                        } else if (k + 1 < args.size() && !args[k + 1].empty()) {
                            r.folder = args[++k];
                        } else {
                            r.error = "option -d needs a folder";
                            return r;
                        }
                        // Ends the letter loop, so the folder's own characters are not read as
                        // options.
                        i = a.size();
                        break;
                    default:
                        r.error = "option " + a + " is not supported here";
                        return r;
                }
            }
        } else if (a.empty()) {
            r.error = "an empty name is not supported here";
            return r;
        } else if (r.archive.empty()) {
            if (dos::hasWildcards(a)) {
                r.error = "the archive name " + a + " holds wildcards";
                return r;
            }
            r.archive = a;
        } else {
            r.members.push_back(a);
        }
    }
    // These conflicts are checked after the loop because the options may come in any order.
    if (r.overwrite && r.never) {
        r.error = "-o and -n exclude each other";
    } else if (r.archive.empty()) {
        r.error = "no archive is named";
    } else if (r.folder && r.mode != Mode::Extract) {
        r.error = "-d goes with extracting only";
    }
    return r;
}

bool memberMatches(std::string_view pattern, std::string_view path) {
    const auto want = components(pattern, "\\/");
    const auto have = components(path, "/");
    // Equal depth is required, so "*.DAT" does not match "SUB/A.DAT". An empty pattern matches
    // nothing.
    if (want.empty() || want.size() != have.size()) {
        return false;
    }
    for (size_t i = 0; i < want.size(); ++i) {
        if (!dos::wildcardMatch(want[i], have[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace unzipadapter
