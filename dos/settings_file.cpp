// Reading and checking the platform settings of a working folder (see settings_file.h). Every
// value is checked where it is read, so a message can say which setting in which file or variable
// is wrong.
#include "dos/settings_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "dos/names.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

// Strips what isspace accepts at both ends, so a carriage return left by a DOS line end goes too.
// Text that is all white space comes back empty: the first loop brings b up to e and the second
// has nothing left to do.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    // isspace is undefined for a negative char, so bytes above 127 go through unsigned char first.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

// An empty string counts as no number. validHost leans on this to refuse "host:", and
// validDosVersion to refuse "4.10.".
bool allDigits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// digit '.' two digits, optionally '.' and more digits: 4.10.2222, 4.90.3000, 4.00.950.
bool validDosVersion(std::string_view v) {
    // The length is tested first, so the four indexed reads stay inside the text.
    if (v.size() < 4 || !std::isdigit(static_cast<unsigned char>(v[0])) || v[1] != '.' ||
        !std::isdigit(static_cast<unsigned char>(v[2])) ||
        !std::isdigit(static_cast<unsigned char>(v[3]))) {
        return false;
    }
    if (v.size() == 4) {
        return true;
    }
    // For "4.10.2222", v[4] is the second '.' and "2222" is what allDigits sees. At this point v
    // has at least five characters, so substr(5) is in range even when nothing follows the dot.
    return v[4] == '.' && allDigits(v.substr(5));
}

// The host ends up on a command line, so only host-name characters pass: letters, digits, '.'
// and '-' (not leading), which also covers IPv4 addresses; then an optional port 1-65535.
bool validHost(std::string_view v) {
    std::string_view host = v;
    // The split is at the first colon. With a second colon the rest lands in the port and fails
    // allDigits, so a bare IPv6 address is refused.
    size_t colon = v.find(':');
    if (colon != std::string_view::npos) {
        host = v.substr(0, colon);
        std::string_view port = v.substr(colon + 1);
        // At most five digits reach strtol, so the number is 99999 at the highest and cannot
        // overflow before the range test. Leading zeros count toward the five.
        if (!allDigits(port) || port.size() > 5) {
            return false;
        }
        long n = std::strtol(std::string(port).c_str(), nullptr, 10);
        if (n < 1 || n > 65535) {
            return false;
        }
    }
    // A leading '-' could be read as an option on a command line. The empty test has to come
    // first, since front() needs a character.
    if (host.empty() || host.front() == '-' || host.front() == '.') {
        return false;
    }
    // Plain ASCII whatever the locale: a byte above 127 is never a host-name character.
    for (char c : host) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '-') {
            return false;
        }
    }
    return true;
}

// A folder setting: must name an existing folder; kept in canonical form so that the current
// folder (which the kernel reports canonically) can be matched against it. A floppy drive's
// folder (`removable`) may be missing while its parent folder exists: a desktop removes a disk's
// mount folder when the disk is taken out, and the drive then has no disk in it.
fs::path checkFolder(const std::string& value, const fs::path& base, const std::string& where,
                     bool removable = false) {
    fs::path p(value);
    // A relative value starts from the caller's base: the folder of the settings file for a line
    // in it, the current folder for an environment variable.
    if (p.is_relative()) {
        p = base / p;
    }
    std::error_code ec;
    // The error_code forms do not throw, so a path that cannot be examined counts as missing and
    // ends in a SettingsError naming the setting.
    if (!fs::exists(p, ec)) {
        const fs::path parent = p.lexically_normal().parent_path();
        if (removable && p.lexically_normal().has_filename() && fs::is_directory(parent, ec)) {
            // canonical needs the whole path to exist, while weakly_canonical resolves the part
            // that does and keeps the missing tail. The drive's path thus has the same form
            // whether or not the disk is in.
            fs::path c = fs::weakly_canonical(p, ec);
            return ec ? p.lexically_normal() : c;
        }
        throw SettingsError(where + ": folder \"" + value + "\" does not exist");
    }
    if (!fs::is_directory(p, ec)) {
        throw SettingsError(where + ": \"" + value + "\" is not a folder");
    }
    fs::path c = fs::canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// A size in bytes, or with K, M or G (1024-based) after it; nullopt for anything else, zero, or
// more than 1 TB.
std::optional<std::uint64_t> parseSize(const std::string& value) {
    std::uint64_t n = 0;
    size_t i = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + static_cast<std::uint64_t>(value[i] - '0');
        // Stopping as soon as n passes 2^40 keeps the next multiplication by ten far inside 64
        // bits, however many digits follow.
        if (n > (1ull << 40)) {
            return std::nullopt;
        }
    }
    if (i == 0) {
        return std::nullopt;
    }
    std::uint64_t unit = 1;
    // Exactly one character is left after the digits, and it must be a unit. "700M" stops with i
    // at 3 and size 4; "700MB" has two left and is refused below.
    if (i + 1 == value.size()) {
        switch (upperChar(value[i])) {
            case 'K':
                unit = 1ull << 10;
                break;
            case 'M':
                unit = 1ull << 20;
                break;
            case 'G':
                unit = 1ull << 30;
                break;
            default:
                return std::nullopt;
        }
    } else if (i != value.size()) {
        return std::nullopt;
    }
    // The limit is divided instead of n multiplied, so the test cannot overflow. With G the
    // quotient is 1024: "1024G" passes as exactly 1 TB and "1025G" does not.
    if (n == 0 || n > (1ull << 40) / unit) {
        return std::nullopt;
    }
    return n * unit;
}

// A time in seconds, or with s or m after it; nullopt for anything else, zero, or over a day.
std::optional<unsigned> parseDuration(const std::string& value) {
    unsigned n = 0;
    size_t i = 0;
    // The loop also ends once n is past a day, which keeps n below 864010 and within unsigned. The
    // digits left over, or the range test below, then refuse the value.
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && n <= 86400; ++i) {
        n = n * 10 + static_cast<unsigned>(value[i] - '0');
    }
    unsigned unit = 1;
    if (i + 1 == value.size() && (upperChar(value[i]) == 'M' || upperChar(value[i]) == 'S')) {
        unit = upperChar(value[i]) == 'M' ? 60 : 1;
    } else if (i != value.size()) {
        return std::nullopt;
    }
    // "10m" gives n = 10 and unit = 60, hence 600 seconds. The quotient for minutes is 1440, so
    // "1440m" is the longest time accepted in minutes.
    if (i == 0 || n == 0 || n > 86400 / unit) {
        return std::nullopt;
    }
    return n * unit;
}

// "local" and "resident" in any letter case; "clamd:" and an absolute socket path; "tcp:" and
// one or more host:port, separated by commas. Empty: the default for this machine.
bool validEngine(std::string_view v) {
    // The upper-case copy serves to recognise the leading word; the path and the host list are cut
    // from v itself, because a socket path is case-sensitive.
    const std::string word = upper(std::string(v));
    if (v.empty() || word == "LOCAL" || word == "RESIDENT") {
        return true;
    }
    if (word.rfind("CLAMD:", 0) == 0) {
        const std::string_view path = v.substr(6);
        // More than one character is required, so "clamd:/" alone does not pass as a socket.
        // Control characters are refused, and so are bytes above 127 where char is signed.
        return path.size() > 1 && path.front() == '/' &&
               std::none_of(path.begin(), path.end(), [](char c) { return c < ' '; });
    }
    if (word.rfind("TCP:", 0) != 0 || v.size() == 4) {
        return false;
    }
    std::string_view list = v.substr(4);
    while (true) {
        const size_t comma = list.find(',');
        const std::string_view one = list.substr(0, comma);
        // validHost takes a host without a port, but a daemon needs one, hence the separate colon
        // test. It also refuses an empty entry, so "tcp:a:1,,b:2" and a trailing comma both fail.
        if (one.find(':') == std::string_view::npos || !validHost(one)) {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        list.remove_prefix(comma + 1);
    }
}

// DAT_KEY: empty (no key), or the name of a file of the working folder itself: no drive, no
// folder, no "." or "..", printable ASCII only.
bool validKeyName(const std::string& v) {
    // 255 bytes is the usual limit for one file name on Linux. An empty value passes this test and
    // the loop, and stands for no key.
    if (v == "." || v == ".." || v.size() > 255) {
        return false;
    }
    for (char c : v) {
        if (c <= ' ' || c > '~' || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

// The engine's value with its leading word ("local", "clamd:", ...) in lower case.
std::string lowerEngineWord(const std::string& v) {
    // Lowering stops at the first colon: "TCP:Host:3310" becomes "tcp:Host:3310". A value with no
    // colon is lowered whole, which also lets ENGINE_DAEMONS use this to recognise "auto" in any
    // letter case.
    const size_t colon = v.find(':');
    std::string out = v;
    for (size_t i = 0; i < (colon == std::string::npos ? v.size() : colon); ++i) {
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

// Applies one KEY=VALUE. `where` names the setting and its source for messages; `base` is the
// folder relative paths start from. Returns false for an unknown key.
bool applyValue(Settings& s, const std::string& key, const std::string& value, const fs::path& base,
                const std::string& where) {
    // Keys are matched in upper case, so the caller must pass them that way. The settings file,
    // the environment and the frozen copy share this function, which keeps their checks the same;
    // a setting is assigned after its value has passed, so a SettingsError leaves the old value in
    // place.
    if (key.size() == 7 && key.compare(0, 6, "DRIVE_") == 0 && key[6] >= 'A' && key[6] <= 'Z') {
        auto& drive = s.drives[static_cast<size_t>(key[6] - 'A')];
        // An empty value takes the disk out of the drive. This lets an environment variable undo a
        // mapping made by the file.
        if (value.empty()) {
            drive.reset();
        } else {
            // A: and B: are the floppy drives, whose folder may be missing for now.
            drive = checkFolder(value, base, where, key[6] == 'A' || key[6] == 'B');
        }
    } else if (key == "DOS_VERSION") {
        if (!validDosVersion(value)) {
            throw SettingsError(where + ": \"" + value +
                                "\" is not a DOS version such as 4.10.2222");
        }
        s.dosVersion = value;
    } else if (key == "DAT_HOST") {
        if (!validHost(value)) {
            throw SettingsError(where + ": \"" + value + "\" is not a host name or host:port");
        }
        s.datHost = value;
    } else if (key == "DAT_SIZE_LIMIT") {
        const auto limit = parseSize(value);
        if (!limit) {
            throw SettingsError(where + ": \"" + value +
                                "\" is not a size such as 1G, 700M or 500000K");
        }
        s.datSizeLimit = *limit;
    } else if (key == "DAT_KEY") {
        if (!validKeyName(value)) {
            throw SettingsError(where + ": \"" + value +
                                "\" is not the name of a file in the working folder, such as "
                                "DATKEY.PUB");
        }
        s.datKey = value;
    } else if (key == "FTP_TIMEOUT" || key == "FTP_DEADLINE") {
        const auto seconds = parseDuration(value);
        if (!seconds) {
            throw SettingsError(where + ": \"" + value + "\" is not a time such as 30, 45s or 10m");
        }
        (key == "FTP_TIMEOUT" ? s.ftpTimeout : s.ftpDeadline) = *seconds;
    } else if (key == "FTP_TRIES") {
        if (value.size() != 1 || value[0] < '1' || value[0] > '9') {
            throw SettingsError(where + ": \"" + value + "\" is not a number of tries from 1 to 9");
        }
        s.ftpTries = static_cast<unsigned>(value[0] - '0');
    } else if (key == "SYSFILES") {
        if (value.empty()) {
            s.sysFiles.reset();
        } else {
            s.sysFiles = checkFolder(value, base, where);
        }
    } else if (key == "ENGINE") {
        if (!validEngine(value)) {
            throw SettingsError(where + ": \"" + value +
                                "\" is not an engine: local, resident, clamd:/path/of/socket or "
                                "tcp:host:port[,host:port...]");
        }
        s.engine = lowerEngineWord(value);
    } else if (key == "ENGINE_IDLE") {
        const auto seconds = parseDuration(value);
        if (!seconds) {
            throw SettingsError(where + ": \"" + value +
                                "\" is not a time such as 600, 90s or 10m");
        }
        s.engineIdleTimeout = *seconds;
    } else if (key == "ENGINE_TIMEOUT") {
        const auto seconds = parseDuration(value);
        if (!seconds) {
            throw SettingsError(where + ": \"" + value + "\" is not a time such as 60, 90s or 2m");
        }
        s.engineTimeout = *seconds;
    } else if (key == "ENGINE_DAEMONS") {
        const std::string lower = lowerEngineWord(value);
        // Two digits at most, so stoul can neither throw nor overflow. Other text leaves n at 0,
        // which the range test refuses unless the word is "auto"; a written "0" is refused too,
        // and 0 is stored for auto alone.
        const bool digits = !value.empty() && value.size() <= 2 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        const unsigned n = digits ? static_cast<unsigned>(std::stoul(value)) : 0;
        if (lower != "auto" && (n < 1 || n > kMostEngineDaemons)) {
            throw SettingsError(where + ": \"" + value +
                                "\" is not a number of daemons from 1 to 64, or auto");
        }
        s.engineDaemons = n;
    } else if (key == "CONTACT_LINE") {
        // One byte is one column here, because printable ASCII is enforced before the length is
        // compared with the row limit.
        for (char c : value) {
            if (c < ' ' || c > '~') {
                throw SettingsError(where + ": only plain ASCII characters can be shown");
            }
        }
        if (value.size() > kContactLineMax) {
            throw SettingsError(where + ": " + std::to_string(value.size()) +
                                " characters are too many for one row (at most " +
                                std::to_string(kContactLineMax) + ")");
        }
        s.contactLine = value.empty() ? kDefaultContactLine : value;
    } else {
        // The caller decides what an unknown key means: the file reader and thawSettings turn it
        // into an error with their own wording.
        return false;
    }
    return true;
}

// `file` is used in messages and is not opened; the text comes from the caller. The result has
// neither `file` nor `home` filled in, so loadSettings adds them.
Settings parseFrom(const std::string& text, const fs::path& base, const fs::path& file) {
    Settings s;
    bool driveCSet = false;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        // Comments are recognised at the start of a line, after leading blanks. A ';' or '#'
        // further along belongs to the value.
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        // The first '=' divides the line, so a value may contain more of them. When a key is
        // repeated, the later line replaces the earlier one.
        size_t eq = line.find('=');
        std::string at = file.string() + " line " + std::to_string(lineNo);
        if (eq == std::string::npos) {
            throw SettingsError("Line " + std::to_string(lineNo) + " of " + file.string() +
                                " is not KEY=VALUE: \"" + line + "\"");
        }
        std::string key = upper(trim(line.substr(0, eq)));
        std::string value = trim(line.substr(eq + 1));
        if (!applyValue(s, key, value, base, key + " in " + file.string())) {
            throw SettingsError("Unknown setting \"" + key + "\" in " + at);
        }
        // What counts is that the key was given, not what it holds: "DRIVE_C=" leaves C: without a
        // disk, and the host root is not put back below.
        if (key == "DRIVE_C") {
            driveCSet = true;
        }
    }
    if (!driveCSet) {
        s.drives[2] = fs::path("/");
    }
    return s;
}

// The settings file in `folder`; a name differing only in case is accepted as DOS would (the
// exact spelling first, else the first variant in byte order).
std::optional<fs::path> findSettingsFile(const fs::path& folder) {
    std::error_code ec;
    std::optional<std::string> best;
    // A folder that cannot be opened sets ec, the loop does not run, and the result is the same as
    // for a folder with no settings file.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Once the exact spelling is held no other name can replace it, so the result does not
        // depend on directory order. Between "zentis.ini" and "Zentis.INI" the second wins, since
        // 'Z' sorts before 'z'.
        if (sameName(name, kSettingsFileName) &&
            (!best || name == kSettingsFileName || (*best != kSettingsFileName && name < *best))) {
            best = name;
        }
    }
    struct stat st {};
    // stat follows links, so a symbolic link to a regular file is accepted as the settings file.
    if (!best || ::stat((folder / *best).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return folder / *best;
}

}  // namespace

fs::path settingsFolder() {
    const char* home = std::getenv("ZENTIS_HOME");
    // A variable that is set but empty counts as not set. A relative one is made absolute from the
    // current folder.
    if (home != nullptr && *home != '\0') {
        return fs::absolute(home);
    }
    return fs::current_path();
}

// The file name is joined on so that messages can name a source; nothing is read from the disk
// under that name.
Settings parseSettings(const std::string& text, const fs::path& base) {
    return parseFrom(text, base, base / kSettingsFileName);
}

void applyEnvironment(Settings& s) {
    // Each non-drive key that applyValue knows has to be listed here as well. One left out would
    // have its ZENTIS_ variable ignored without a message.
    static const char* const kPlain[] = {
        "DOS_VERSION", "DAT_HOST",       "DAT_SIZE_LIMIT", "DAT_KEY",      "FTP_TIMEOUT",
        "FTP_TRIES",   "FTP_DEADLINE",   "SYSFILES",       "CONTACT_LINE", "ENGINE",
        "ENGINE_IDLE", "ENGINE_DAEMONS", "ENGINE_TIMEOUT"};
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    auto apply = [&](const std::string& key) {
        std::string var = "ZENTIS_" + key;
        const char* v = std::getenv(var.c_str());
        // A variable set to nothing still counts: ZENTIS_DRIVE_C= empties drive C:, and
        // ZENTIS_CONTACT_LINE= brings back the default line. For a setting that has no empty form,
        // such as DAT_HOST, it is an error.
        if (v != nullptr) {
            applyValue(s, key, trim(v), cwd, var);
        }
    };
    for (char d = 'A'; d <= 'Z'; ++d) {
        apply(std::string("DRIVE_") + d);
    }
    for (const char* key : kPlain) {
        apply(key);
    }
}

// The file is applied first and the environment over it, so a bad value in the file is an error
// even when a variable would override it.
Settings loadSettings(const fs::path& folder) {
    fs::path base = fs::absolute(folder);
    Settings s;
    std::error_code ec;
    s.home = fs::canonical(base, ec);
    if (ec) {
        s.home = base.lexically_normal();
    }
    if (auto file = findSettingsFile(base)) {
        std::ifstream in(*file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A file that could not be opened leaves `in` failed without end-of-file and stops here.
        // An empty file passes: inserting an empty buffer sets the fail bit on `text`, not on
        // `in`, and the defaults apply.
        if (!in && !in.eof()) {
            throw SettingsError("Cannot read " + file->string());
        }
        // parseFrom returns a whole new Settings, so the assignment below would lose the home
        // folder found above.
        fs::path home = s.home;
        s = parseFrom(text.str(), base, *file);
        s.file = *file;
        s.home = home;
    } else {
        // With no file parseFrom is not run, so its default for C: has to be set here. It must
        // come before applyEnvironment, which may map C: elsewhere or empty it.
        s.drives[2] = fs::path("/");
    }
    applyEnvironment(s);
    return s;
}

namespace {

// The length counts bytes and tells the reader where the value ends, so ':' and ';' inside it need
// no escaping: DAT_HOST:14:localhost:2121; is one field.
void putField(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out += ':';
    out += std::to_string(value.size());
    out += ':';
    out.append(value);
    out += ';';
}

// thawSettings demands this field first, with exactly this value. Changing the layout calls for a
// new value, so that a copy written in another layout is refused and not misread.
constexpr std::string_view kFormatField = "FORMAT";
constexpr std::string_view kFormat = "1";
// A field longer than this is no setting: it stops a damaged length from being believed.
constexpr size_t kFieldMax = 65536;

// An absolute host path with no empty value: what every folder field of the frozen copy holds.
fs::path frozenFolder(std::string_view value, std::string_view name) {
    // The disk is not consulted, unlike in checkFolder: a floppy's folder may have gone since the
    // copy was made, and the child must still get the same drive map.
    fs::path p{std::string(value)};
    if (!p.is_absolute()) {
        throw SettingsError(std::string(kFrozenSettingsVariable) + ": " + std::string(name) +
                            " is not an absolute folder");
    }
    return p;
}

}  // namespace

std::string freezeSettings(const Settings& s) {
    std::string out;
    putField(out, kFormatField, kFormat);
    for (size_t i = 0; i < s.drives.size(); ++i) {
        // An empty drive is left out. thawSettings starts with no disks and adds no default for
        // C:, so the absence carries over exactly.
        if (s.drives[i]) {
            putField(out, std::string("DRIVE_") + static_cast<char>('A' + i),
                     s.drives[i]->string());
        }
    }
    putField(out, "DOS_VERSION", s.dosVersion);
    putField(out, "DAT_HOST", s.datHost);
    putField(out, "DAT_SIZE_LIMIT", std::to_string(s.datSizeLimit));
    putField(out, "DAT_KEY", s.datKey);
    putField(out, "FTP_TIMEOUT", std::to_string(s.ftpTimeout));
    putField(out, "FTP_TRIES", std::to_string(s.ftpTries));
    putField(out, "FTP_DEADLINE", std::to_string(s.ftpDeadline));
    if (s.sysFiles) {
        putField(out, "SYSFILES", s.sysFiles->string());
    }
    putField(out, "CONTACT_LINE", s.contactLine);
    putField(out, "ENGINE", s.engine);
    putField(out, "ENGINE_IDLE", std::to_string(s.engineIdleTimeout));
    // The value 0 has to be written as "auto", because applyValue refuses "0" when the copy is
    // read back.
    putField(out, "ENGINE_DAEMONS",
             s.engineDaemons == 0 ? std::string("auto") : std::to_string(s.engineDaemons));
    putField(out, "ENGINE_TIMEOUT", std::to_string(s.engineTimeout));
    if (!s.file.empty()) {
        putField(out, "FILE", s.file.string());
    }
    // An empty path is skipped here, as for FILE above, since frozenFolder would refuse it as not
    // absolute.
    if (!s.home.empty()) {
        putField(out, "HOME", s.home.string());
    }
    // WORK is repeated once for each folder, in order; thawSettings allows this name alone to
    // occur more than once.
    for (const auto& w : s.workFolders) {
        putField(out, "WORK", w.string());
    }
    return out;
}

Settings thawSettings(std::string_view text) {
    const std::string var = kFrozenSettingsVariable;
    auto damaged = [&](size_t at, const std::string& why) {
        return SettingsError(var + " is damaged at byte " + std::to_string(at) + " (" + why +
                             "); start the program again from its working folder");
    };
    Settings s;
    std::vector<std::string> seen;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        size_t colon = text.find(':', pos);
        // A name has 1 to 16 characters, and the longest written by freezeSettings has 14. The
        // bound also refuses text where the next colon is far away.
        if (colon == std::string_view::npos || colon == pos || colon - pos > 16) {
            throw damaged(start, "no field name");
        }
        std::string name(text.substr(pos, colon - pos));
        for (char c : name) {
            if (!((c >= 'A' && c <= 'Z') || c == '_')) {
                throw damaged(start, "no field name");
            }
        }
        pos = colon + 1;
        size_t length = 0, digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            length = length * 10 + static_cast<size_t>(text[pos] - '0');
            ++pos;
            // Both limits are tested after each digit, so `length` stays small and cannot wrap.
            // Leading zeros use up the six digits too.
            if (++digits > 6 || length > kFieldMax) {
                throw damaged(start, "field " + name + " is too long");
            }
        }
        if (digits == 0 || pos >= text.size() || text[pos] != ':') {
            throw damaged(start, "field " + name + " has no length");
        }
        ++pos;
        // The extra byte is the closing ';'. The subtraction cannot wrap, since pos is at most the
        // size here, and the size test must come first so that text[pos + length] is inside the
        // text.
        if (text.size() - pos < length + 1 || text[pos + length] != ';') {
            throw damaged(start, "field " + name + " is cut short");
        }
        const std::string_view value = text.substr(pos, length);
        pos += length + 1;
        // This is tested before the name is recorded, so an empty `seen` means the first field.
        // Nothing is taken into s until the format is known.
        if (seen.empty() && (name != kFormatField || value != kFormat)) {
            throw damaged(start, "not a frozen copy of the settings");
        }
        if (name != "WORK" && std::find(seen.begin(), seen.end(), name) != seen.end()) {
            throw damaged(start, "field " + name + " is given twice");
        }
        seen.push_back(name);
        const std::string where = var + " field " + name;
        if (name == kFormatField) {
            continue;
        }
        // Names hold nothing but A to Z and '_' by now, so ruling out '_' leaves a letter and an
        // index from 0 to 25. Folders are taken here, ahead of applyValue, so that checkFolder
        // does not demand that they exist.
        if (name.size() == 7 && name.compare(0, 6, "DRIVE_") == 0 && name[6] != '_') {
            s.drives[static_cast<size_t>(name[6] - 'A')] = frozenFolder(value, name);
        } else if (name == "SYSFILES") {
            s.sysFiles = frozenFolder(value, name);
        } else if (name == "FILE") {
            s.file = frozenFolder(value, name);
        } else if (name == "HOME") {
            s.home = frozenFolder(value, name);
        } else if (name == "WORK") {
            s.workFolders.push_back(frozenFolder(value, name));
        } else if (name == "CONTACT_LINE" && value.empty()) {
            throw SettingsError(where + ": the line is empty");
        } else if (!applyValue(s, name, std::string(value), fs::path("/"), where)) {
            throw damaged(start, "unknown field " + name);
        }
    }
    // Empty text skips the loop and with it the format test, so it needs its own refusal;
    // otherwise the child would run on bare defaults.
    if (seen.empty()) {
        throw damaged(0, "it is empty");
    }
    return s;
}

}  // namespace dos
