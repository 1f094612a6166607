// Reading WGET.EXE's command line (see wget_arguments.h).
#include "tools/wget/wget_arguments.h"

#include <cctype>
#include <string_view>

namespace wgetadapter {

namespace {

// Only `s` is lowered before comparing, so `prefix` must be given in lower case or it can never
// match.
bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Signs, fractions and an empty value fail. Six digits at most keeps the number within 999999; 0
// passes.
bool allDigits(std::string_view s) {
    return !s.empty() && s.size() <= 6 &&
           s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isUrl(std::string_view s) {
    for (std::string_view scheme : {"ftp://", "http://", "https://"}) {
        if (startsWithIgnoringCase(s, scheme) && s.size() > scheme.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Reads from left to right and returns at the first bad argument, so when `error` is set the other
// fields may be half filled. Help returns at once as well, before a missing URL could count as an
// error.
WgetRequest parseWgetArguments(const std::vector<std::string>& args) {
    WgetRequest r;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The value of an option, either joined to it or the next argument.
        const auto valueOf = [&](size_t joined) -> std::optional<std::string> {
            // `joined` is the length of the option's own text: with 2, `-t5` gives `5`.
            if (a.size() > joined) {
                return a.substr(joined);
            }
            if (i + 1 < args.size()) {
                // Moving the loop's own index keeps the value from being read again as an option
                // or URL. It may start with a dash, as in `-O -`.
                return args[++i];
            }
            return std::nullopt;
        };
        if (a == "-h" || a == "--help") {
            r.help = true;
            return r;
        }
        if (a == "-nv" || a == "--no-verbose" || a == "-q" || a == "--quiet" || a == "-v" ||
            a == "--verbose" || a == "--passive-ftp" || a == "--no-passive-ftp") {
            r.options.push_back(a);
        } else if (a.starts_with("-O") || a.starts_with("--output-document=")) {
            const auto value = valueOf(a.starts_with("-O") ? 2 : 18);
            if (!value || value->empty()) {
                r.error = "option -O needs a file name";
                return r;
            }
            // A repeated -O replaces the earlier name.
            r.output = *value;
        } else if (a.starts_with("-t") || a.starts_with("--tries=") || a.starts_with("-T") ||
                   a.starts_with("--timeout=")) {
            const bool shortForm = a[1] != '-';
            const auto value = valueOf(shortForm ? 2 : a.find('=') + 1);
            if (!value || !allDigits(*value)) {
                r.error = "option " + a + " needs a number";
                return r;
            }
            const bool tries = a.starts_with("-t") || a.starts_with("--tries=");
            // Both spellings leave as one joined argument: `-t 3` becomes `--tries=3`.
            r.options.push_back(std::string(tries ? "--tries=" : "--timeout=") + *value);
        } else if (a.starts_with("--progress=")) {
            const std::string type = a.substr(11);
            if (type.empty() ||
                type.find_first_not_of("abcdefghijklmnopqrstuvwxyz:") != std::string::npos) {
                r.error = "option " + a + " is not supported here";
                return r;
            }
            r.options.push_back(a);
        } else if (!a.empty() && a[0] == '-') {
            // Must come after the known options. Bundled letters end here too: `-qO-` neither
            // equals `-q` nor starts with `-O`.
            r.error = "option " + a + " is not supported here";
            return r;
        } else if (isUrl(a)) {
            r.urls.push_back(a);
        } else {
            r.error = a + " is not an ftp://, http:// or https:// address";
            return r;
        }
    }
    if (r.urls.empty()) {
        r.error = "missing URL";
    }
    return r;
}

}  // namespace wgetadapter
