// The DOS name rules (see names.h): drive letters, backslashes, upper case, devices, wildcards and
// the DOS forms of host paths. Looking names up on the drives is host/lookup.cpp.
#include "dos/names.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <system_error>

#include "dos/settings.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The caller must have checked `isDriveLetter`: either case of a letter gives 0 to 25, while other
// characters would index outside the drive table.
size_t slot(char drive) {
    return static_cast<size_t>(upperChar(drive) - 'A');
}

// '?' matches one character, or nothing at the end of the name (DOS pads names with blanks that
// '?' accepts); '*' matches any run of characters.
bool globMatch(std::string_view p, std::string_view n) {
    // `starP` and `starN` remember the latest `*` and where its run ended. On a mismatch that `*`
    // takes one more character and matching resumes behind it. With `*AB` against `AAB`, the B
    // fails on the second A, so the star takes the first A and the rest fits.
    size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (pi < p.size() && (p[pi] == '?' || upperChar(p[pi]) == upperChar(n[ni]))) {
            ++pi;
            ++ni;
        } else if (starP != std::string_view::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && (p[pi] == '*' || p[pi] == '?')) {
        ++pi;
    }
    return pi == p.size();
}

}  // namespace

// `fs::canonical` follows links but fails on a path that does not exist. The fallback works on the
// text alone, so links stay unresolved and a relative path stays relative.
fs::path canonicalOr(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

bool within(const fs::path& inner, const fs::path& outer) {
    return relativeWithin(inner, outer).has_value();
}

std::optional<fs::path> relativeWithin(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o) {
        if (o->empty()) {
            continue;  // trailing separator of the outer path
        }
        if (i == inner.end() || *i != *o) {
            return std::nullopt;
        }
        ++i;
    }
    fs::path rel;
    for (; i != inner.end(); ++i) {
        // A trailing separator on `inner` shows up as an empty component; skipping it keeps the
        // result the same with or without it.
        if (!i->empty()) {
            rel /= *i;
        }
    }
    return rel;
}

// a-z only, whatever the host's locale: the program runs under the user's locale, where toupper
// may leave an 'i' alone (Turkish) or change a byte of a UTF-8 name.
char upperChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = upperChar(c);
    }
    return out;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (upperChar(a[i]) != upperChar(b[i])) {
            return false;
        }
    }
    return true;
}

const std::optional<fs::path>& driveRoot(char drive) {
    // The function returns a reference, so the unmapped answer needs an object that outlives the
    // call.
    static const std::optional<fs::path> none;
    if (!isDriveLetter(drive)) {
        return none;
    }
    return activeSettings().drives[slot(drive)];
}

DosPathParts splitDosPath(std::string_view dosName) {
    DosPathParts parts;
    if (dosName.size() >= 2 && isDriveLetter(dosName[0]) && dosName[1] == ':') {
        parts.drive = upperChar(dosName[0]);
        dosName.remove_prefix(2);
    }
    parts.rooted = !dosName.empty() && isSeparator(dosName[0]);
    size_t start = 0;
    // The loop runs one step past the last character so that the final component is stored too.
    // Empty stretches are dropped: `C:\A\\B\` gives A and B. `.` and `..` are kept as plain
    // components.
    for (size_t i = 0; i <= dosName.size(); ++i) {
        if (i == dosName.size() || isSeparator(dosName[i])) {
            if (i > start) {
                parts.components.emplace_back(dosName.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return parts;
}

// The separator or colon stays in the result, so `folderPart` plus `lastPart` gives back the whole
// name; `lastPart` relies on this length.
std::string folderPart(std::string_view name) {
    size_t sep = name.find_last_of("\\/");
    if (sep != std::string_view::npos) {
        return std::string(name.substr(0, sep + 1));
    }
    if (name.size() >= 2 && isDriveLetter(name[0]) && name[1] == ':') {
        return std::string(name.substr(0, 2));
    }
    return {};
}

std::string lastPart(std::string_view name) {
    return std::string(name.substr(folderPart(name).size()));
}

Device deviceOf(std::string_view dosName) {
    std::string last = upper(lastPart(dosName));
    // `NUL:` names the device as well. Its colon survives `lastPart`, which cuts a colon off only
    // after a single drive letter.
    if (!last.empty() && last.back() == ':') {
        last.pop_back();
    }
    // Cutting at the first dot drops every extension, so `nul.tar.gz` is still NUL.
    last = last.substr(0, last.find('.'));
    if (last == "NUL") {
        return Device::Nul;
    }
    if (last == "CON") {
        return Device::Con;
    }
    // The length test keeps longer names such as `LPT10` ordinary file names.
    if (last == "PRN" ||
        (last.size() == 4 && last.compare(0, 3, "LPT") == 0 && last[3] >= '1' && last[3] <= '3')) {
        return Device::Prn;
    }
    if (last == "AUX" ||
        (last.size() == 4 && last.compare(0, 3, "COM") == 0 && last[3] >= '1' && last[3] <= '4')) {
        return Device::Aux;
    }
    return Device::None;
}

std::string deviceName(std::string_view dosName) {
    std::string last = upper(lastPart(dosName));
    if (!last.empty() && last.back() == ':') {
        last.pop_back();
    }
    return last.substr(0, last.find('.'));
}

bool Resolved::isRoot() const {
    // Without the check for an empty `root`, two unset paths would compare equal and pass for a
    // drive's root.
    return isFolder() && !root.empty() && folder == root;
}

bool hasWildcards(std::string_view dosName) {
    return dosName.find_first_of("*?") != std::string_view::npos;
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    size_t pdot = pattern.rfind('.');
    if (pdot == std::string_view::npos) {
        return globMatch(pattern, name);
    }
    // With a dot, name and extension are matched apart, so AV.* also takes a bare AV.
    size_t ndot = name.rfind('.');
    // A name without a dot gets an empty extension, which `*` accepts: `*.*` therefore matches
    // `README`, while `*.DAT` does not.
    std::string_view nbase = ndot == std::string_view::npos ? name : name.substr(0, ndot);
    std::string_view next =
        ndot == std::string_view::npos ? std::string_view{} : name.substr(ndot + 1);
    return globMatch(pattern.substr(0, pdot), nbase) && globMatch(pattern.substr(pdot + 1), next);
}

std::string applyPattern(std::string_view pattern, std::string_view name) {
    auto split = [](std::string_view s) {
        size_t dot = s.rfind('.');
        return dot == std::string_view::npos ? std::pair{s, std::string_view{}}
                                             : std::pair{s.substr(0, dot), s.substr(dot + 1)};
    };
    // Pattern and name advance by the same index, so `X*` on `ABC` gives `XBC`. A `?` past the end
    // of the name adds nothing, and whatever follows a `*` in the same part is ignored.
    auto part = [](std::string_view p, std::string_view n) {
        std::string out;
        for (size_t i = 0; i < p.size(); ++i) {
            if (p[i] == '*') {
                if (i < n.size()) {
                    out += n.substr(i);
                }
                break;
            }
            if (p[i] == '?') {
                if (i < n.size()) {
                    out += n[i];
                }
                continue;
            }
            out += p[i];
        }
        return out;
    };
    auto [pbase, pext] = split(pattern);
    auto [nbase, next] = split(name);
    std::string base = part(pbase, nbase);
    std::string ext = part(pext, next);
    // An empty extension brings no dot with it, so `*.*` leaves `README` as it is.
    return ext.empty() ? base : base + "." + ext;
}

std::optional<std::string> toDosPath(const fs::path& host, char drive) {
    const auto& folder = driveRoot(drive);
    if (!folder) {
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path p = fs::absolute(host, ec).lexically_normal();
    fs::path root = folder->lexically_normal();
    if (!within(p, root)) {
        // The drive's folder may be set through a link while `host` is spelled with the real
        // location. Resolving the root gives such a path a second chance.
        root = canonicalOr(*folder);
        if (!within(p, root)) {
            return std::nullopt;
        }
    }
    std::string out{upperChar(drive), ':', '\\'};
    bool first = true;
    // For the root itself the relative path is `.`, which is skipped, leaving `C:\`.
    for (const auto& comp : p.lexically_relative(root)) {
        std::string c = comp.string();
        if (c.empty() || c == ".") {
            continue;
        }
        if (!first) {
            out += '\\';
        }
        out += upper(c);
        first = false;
    }
    return out;
}

// Drive folders may be nested, so the longest root wins: with C on `/home/u` and D on
// `/home/u/games`, `/home/u/games/x` becomes `D:\X`. Between equally long roots the earlier letter
// stays, because the comparison is strict.
std::optional<std::string> toDosPath(const fs::path& host) {
    std::error_code ec;
    const fs::path p = fs::absolute(host, ec).lexically_normal();
    char best = 0;
    size_t bestLength = 0;
    for (char d = 'A'; d <= 'Z'; ++d) {
        const auto& folder = driveRoot(d);
        if (!folder) {
            continue;
        }
        const fs::path root = folder->lexically_normal();
        if (within(p, root) && (best == 0 || root.string().size() > bestLength)) {
            best = d;
            bestLength = root.string().size();
        }
    }
    if (best == 0) {
        return std::nullopt;
    }
    return toDosPath(p, best);
}

}  // namespace dos
