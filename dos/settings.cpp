// Reading and checking the platform settings of a working folder (see settings.h). Every value is
// checked where it is read, so a message can say which setting in which file or variable is wrong.
#include "dos/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "dos/names.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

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
    if (v.size() < 4 || !std::isdigit(static_cast<unsigned char>(v[0])) || v[1] != '.' ||
        !std::isdigit(static_cast<unsigned char>(v[2])) ||
        !std::isdigit(static_cast<unsigned char>(v[3]))) {
        return false;
    }
    if (v.size() == 4) {
        return true;
    }
    return v[4] == '.' && allDigits(v.substr(5));
}

// The host ends up on a command line, so only host-name characters pass: letters, digits, '.'
// and '-' (not leading), which also covers IPv4 addresses; then an optional port 1-65535.
bool validHost(std::string_view v) {
    std::string_view host = v;
    size_t colon = v.find(':');
    if (colon != std::string_view::npos) {
        host = v.substr(0, colon);
        std::string_view port = v.substr(colon + 1);
        if (!allDigits(port) || port.size() > 5) {
            return false;
        }
        long n = std::strtol(std::string(port).c_str(), nullptr, 10);
        if (n < 1 || n > 65535) {
            return false;
        }
    }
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
// folder (which the kernel reports canonically) can be matched against it.
fs::path checkFolder(const std::string& value, const fs::path& base, const std::string& where) {
    fs::path p(value);
    if (p.is_relative()) {
        p = base / p;
    }
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        throw SettingsError(where + ": folder \"" + value + "\" does not exist");
    }
    if (!fs::is_directory(p, ec)) {
        throw SettingsError(where + ": \"" + value + "\" is not a folder");
    }
    fs::path c = fs::canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// Applies one KEY=VALUE. `where` names the setting and its source for messages; `base` is the
// folder relative paths start from. Returns false for an unknown key.
bool applyValue(Settings& s, const std::string& key, const std::string& value, const fs::path& base,
                const std::string& where) {
    if (key.size() == 7 && key.compare(0, 6, "DRIVE_") == 0 && key[6] >= 'A' && key[6] <= 'Z') {
        auto& drive = s.drives[static_cast<size_t>(key[6] - 'A')];
        if (value.empty()) {
            drive.reset();
        } else {
            drive = checkFolder(value, base, where);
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
    } else if (key == "SYSFILES") {
        if (value.empty()) {
            s.sysFiles.reset();
        } else {
            s.sysFiles = checkFolder(value, base, where);
        }
    } else if (key == "CONTACT_LINE") {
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
        return false;
    }
    return true;
}

Settings parseFrom(const std::string& text, const fs::path& base, const fs::path& file) {
    Settings s;
    bool driveCSet = false;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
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
        if (key == "DRIVE_C") {
            driveCSet = true;
        }
    }
    if (!driveCSet) {
        s.drives[2] = fs::path("/");
    }
    return s;
}

// The settings file in `folder`; a name differing only in case is accepted as DOS would.
std::optional<fs::path> findSettingsFile(const fs::path& folder) {
    std::error_code ec;
    fs::path exact = folder / kSettingsFileName;
    if (fs::is_regular_file(exact, ec)) {
        return exact;
    }
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (upper(entry.path().filename().string()) == kSettingsFileName &&
            entry.is_regular_file(ec)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

Settings& active() {
    static Settings s = [] {
        Settings d;
        d.drives[2] = fs::path("/");
        return d;
    }();
    return s;
}

}  // namespace

fs::path settingsFolder() {
    const char* home = std::getenv("ZENTIS_HOME");
    if (home != nullptr && *home != '\0') {
        return fs::absolute(home);
    }
    return fs::current_path();
}

Settings parseSettings(const std::string& text, const fs::path& base) {
    return parseFrom(text, base, base / kSettingsFileName);
}

void applyEnvironment(Settings& s) {
    static const char* const kPlain[] = {"DOS_VERSION", "DAT_HOST", "SYSFILES", "CONTACT_LINE"};
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    auto apply = [&](const std::string& key) {
        std::string var = "ZENTIS_" + key;
        const char* v = std::getenv(var.c_str());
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
        if (!in && !in.eof()) {
            throw SettingsError("Cannot read " + file->string());
        }
        fs::path home = s.home;
        s = parseFrom(text.str(), base, *file);
        s.file = *file;
        s.home = home;
    } else {
        s.drives[2] = fs::path("/");
    }
    applyEnvironment(s);
    return s;
}

Settings loadSettings() {
    return loadSettings(settingsFolder());
}

void useSettings(const Settings& s) {
    active() = s;
}

const Settings& activeSettings() {
    return active();
}

}  // namespace dos
