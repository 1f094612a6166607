// Turning DOS names into host paths (see names.h): drive letters, backslashes, case-insensitive
// components and the DOS wildcard rules.
#include "dos/names.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "dos/settings.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

char upperChar(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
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

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

const std::optional<fs::path>& driveFolder(char drive) {
    return activeSettings().drives[static_cast<size_t>(drive - 'A')];
}

// True when `inner` is `outer` or lies below it (whole components compared).
bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o) {
        if (o->empty()) {
            continue;  // trailing separator of the outer path
        }
        if (i == inner.end() || *i != *o) {
            return false;
        }
        ++i;
    }
    return true;
}

fs::path currentFolder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path("/") : cwd;
}

// '?' matches one character, or nothing at the end of the name (DOS pads names with blanks that
// '?' accepts); '*' matches any run of characters.
bool globMatch(std::string_view p, std::string_view n) {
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

DosPathParts splitDosPath(std::string_view dosName) {
    DosPathParts parts;
    if (dosName.size() >= 2 && std::isalpha(static_cast<unsigned char>(dosName[0])) &&
        dosName[1] == ':') {
        parts.drive = upperChar(dosName[0]);
        dosName.remove_prefix(2);
    }
    parts.rooted = !dosName.empty() && isSeparator(dosName[0]);
    size_t start = 0;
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

char currentDrive() {
    fs::path cwd = currentFolder();
    char best = 'C';
    size_t bestLen = 0;
    for (char d = 'A'; d <= 'Z'; ++d) {
        const auto& folder = driveFolder(d);
        if (!folder) {
            continue;
        }
        size_t len = folder->lexically_normal().string().size();
        if (within(cwd, folder->lexically_normal()) && (bestLen == 0 || len > bestLen)) {
            best = d;
            bestLen = len;
        }
    }
    return best;
}

fs::path entryIn(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    fs::path exact = folder / std::string(name);
    if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) {
        return exact;
    }
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (sameIgnoringCase(entry.path().filename().string(), name)) {
            return entry.path();
        }
    }
    return exact;
}

Resolved resolve(std::string_view dosName) {
    Resolved r;
    if (dosName.empty()) {
        return r;
    }
    DosPathParts parts = splitDosPath(dosName);
    fs::path root;
    fs::path cur;
    if (parts.drive != 0) {
        r.drive = parts.drive;
        const auto& folder = driveFolder(parts.drive);
        if (!folder) {
            r.status =
                (parts.drive == 'A' || parts.drive == 'B') ? Lookup::NotReady : Lookup::BadDrive;
            return r;
        }
        root = *folder;
        fs::path cwd = currentFolder();
        // Each drive's current folder: the process's own when it lies on that drive, else the
        // drive's root.
        cur = (!parts.rooted && within(cwd, root)) ? cwd : root;
    } else {
        r.drive = currentDrive();
        const auto& folder = driveFolder(r.drive);
        root = folder ? *folder : fs::path("/");
        cur = parts.rooted ? root : currentFolder();
    }
    std::error_code ec;
    for (size_t i = 0; i < parts.components.size(); ++i) {
        const std::string& comp = parts.components[i];
        bool last = i + 1 == parts.components.size();
        if (!fs::is_directory(cur, ec)) {
            r.status = Lookup::NoPath;
            return r;
        }
        if (comp == ".") {
            continue;
        }
        if (comp == "..") {
            // DOS never leaves a drive through its root.
            if (cur.lexically_normal() != root.lexically_normal() && cur.has_parent_path()) {
                cur = cur.parent_path();
            }
            continue;
        }
        fs::path next = entryIn(cur, comp);
        if (fs::symlink_status(next, ec).type() == fs::file_type::not_found) {
            if (last) {
                r.status = Lookup::NotFound;
                r.path = next;
            } else {
                r.status = Lookup::NoPath;
            }
            return r;
        }
        cur = next;
    }
    if (!fs::exists(cur, ec)) {
        r.status = Lookup::NoPath;
        return r;
    }
    r.status = Lookup::Found;
    r.path = cur;
    return r;
}

std::optional<fs::path> findExisting(std::string_view dosName) {
    Resolved r = resolve(dosName);
    if (r.status == Lookup::Found) {
        return r.path;
    }
    return std::nullopt;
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
    std::string_view nbase = ndot == std::string_view::npos ? name : name.substr(0, ndot);
    std::string_view next =
        ndot == std::string_view::npos ? std::string_view{} : name.substr(ndot + 1);
    return globMatch(pattern.substr(0, pdot), nbase) && globMatch(pattern.substr(pdot + 1), next);
}

Expansion expand(std::string_view dosName) {
    Expansion e;
    size_t sep = dosName.find_last_of("\\/");
    std::string_view last = sep == std::string_view::npos ? dosName : dosName.substr(sep + 1);
    if (sep == std::string_view::npos && dosName.size() >= 2 && dosName[1] == ':') {
        last = dosName.substr(2);
    }
    std::error_code ec;
    if (!hasWildcards(last)) {
        Resolved r = resolve(dosName);
        e.status = r.status == Lookup::NotFound ? Lookup::Found : r.status;
        if (r.status == Lookup::Found && fs::is_regular_file(r.path, ec)) {
            e.files.push_back(r.path);
        }
        return e;
    }
    std::string folderName(dosName.substr(0, dosName.size() - last.size()));
    Resolved folder = resolve(folderName.empty() ? std::string_view(".") : folderName);
    if (folder.status != Lookup::Found || !fs::is_directory(folder.path, ec)) {
        e.status = folder.status == Lookup::Found || folder.status == Lookup::NotFound
                       ? Lookup::NoPath
                       : folder.status;
        return e;
    }
    e.status = Lookup::Found;
    for (const auto& entry : fs::directory_iterator(folder.path, ec)) {
        if (entry.is_regular_file(ec) && wildcardMatch(last, entry.path().filename().string())) {
            e.files.push_back(entry.path());
        }
    }
    // DOS lists names without regard to case.
    std::sort(e.files.begin(), e.files.end(), [](const fs::path& a, const fs::path& b) {
        std::string ua = a.filename().string(), ub = b.filename().string();
        for (auto* s : {&ua, &ub}) {
            for (char& c : *s) {
                c = upperChar(c);
            }
        }
        return ua != ub ? ua < ub : a < b;
    });
    return e;
}

std::optional<std::string> toDosPath(const fs::path& host, char drive) {
    const auto& folder = driveFolder(drive);
    if (!folder) {
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path p = fs::absolute(host, ec).lexically_normal();
    const fs::path root = folder->lexically_normal();
    if (!within(p, root)) {
        return std::nullopt;
    }
    std::string out{drive, ':', '\\'};
    bool first = true;
    for (const auto& comp : p.lexically_relative(root)) {
        std::string c = comp.string();
        if (c.empty() || c == ".") {
            continue;
        }
        if (!first) {
            out += '\\';
        }
        for (char ch : c) {
            out += upperChar(ch);
        }
        first = false;
    }
    return out;
}

std::optional<std::string> toDosPath(const fs::path& host) {
    std::error_code ec;
    const fs::path p = fs::absolute(host, ec).lexically_normal();
    char best = 0;
    size_t bestLength = 0;
    for (char d = 'A'; d <= 'Z'; ++d) {
        const auto& folder = driveFolder(d);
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
