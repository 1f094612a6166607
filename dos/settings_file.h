// Platform settings of a working folder: the settings file, its environment overrides, and the
// frozen copy a process hands to its children.
//
// A DOS machine brings its drives, its DOS version and its network with it; on Linux these come
// from one settings file in the working folder, ZENTIS.INI, and from environment variables that
// override it. Every executable of the project (the program, COMMAND.COM, the stand-ins) reads the
// same settings through this one loader, so they agree on what drive C: is.
//
// ZENTIS.INI holds KEY=VALUE lines; blank lines and lines starting with ';' or '#' are ignored.
//   DRIVE_A ... DRIVE_Z   host folder of that drive letter (unset: no disk in the drive)
//   DOS_VERSION           the version VER reports, digits.digits[.digits] (default 4.10.2222)
//   DAT_HOST              the DAT distribution server, host or host:port (default localhost:2121)
//   DAT_SIZE_LIMIT        the most a DAT archive may hold, in bytes or with K, M or G (default 1G)
//   DAT_KEY               the minisign public key file, in the working folder, that every DAT
//                         archive must be signed with (unset or empty: archives are not checked)
//   FTP_TIMEOUT           seconds a connection or read to the DAT server may stall (default 30)
//   FTP_TRIES             how many times a fetch is tried, 1 to 9 (default 2)
//   FTP_DEADLINE          seconds one whole transfer may take (default 600; 10m also reads)
//   SYSFILES              host folder holding IO.SYS, MSDOS.SYS and COMMAND.COM for SYS A:
//   ENGINE                the scanner's engine: local (in SCANPM itself), resident (a clamd that
//                         SCANPM starts and keeps), clamd:/path/of/socket or
//                         tcp:host:port[,host:port...] (running clamd daemons); default resident
//                         where clamd is installed, else local
//   ENGINE_IDLE           how long a resident engine no scan uses stays (default 10m)
//   ENGINE_DAEMONS        how many clamd processes the resident engine runs, 1 to 64, or auto
//                         (default: one per processor, as far as memory allows)
//   ENGINE_TIMEOUT        how long a clamd daemon may take over one file, beside 10 s per 100 MB
//                         of it (default 60)
//   CONTACT_LINE          the sentence the disk set's information page ends with (where to send
//                         comments and problem reports), at most 72 printable ASCII characters
// Environment overrides: ZENTIS_DRIVE_A ... ZENTIS_DRIVE_Z, ZENTIS_DOS_VERSION, ZENTIS_DAT_HOST,
// ZENTIS_DAT_SIZE_LIMIT, ZENTIS_DAT_KEY, ZENTIS_FTP_TIMEOUT, ZENTIS_FTP_TRIES, ZENTIS_FTP_DEADLINE,
// ZENTIS_SYSFILES, ZENTIS_CONTACT_LINE, ZENTIS_ENGINE, ZENTIS_ENGINE_IDLE, ZENTIS_ENGINE_DAEMONS,
// ZENTIS_ENGINE_TIMEOUT.
// The settings file is looked for in $ZENTIS_HOME when that is set, otherwise in the current
// folder; a missing file means all defaults. Relative folders in the file are taken relative to the
// folder that holds the file.
//
// The frozen copy (settings.h hands it down) is a list of fields NAME:LENGTH:VALUE; (the length
// in decimal bytes), so a value may hold any byte a variable can hold.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// A setting that cannot be used. what() names the setting and says what is wrong with it, in a
// form fit to show the user before any screen is drawn.
class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The information page prints the contact line after seven spaces and ends the line; beyond 72
// characters the row would be full and the line end would push the page down by one row.
inline constexpr size_t kContactLineMax = 72;
inline constexpr const char* kDefaultContactLine =
    "Comments and problem reports are welcome by e-mail: zentis@example.org";

inline constexpr std::uint64_t kDefaultDatSizeLimit = 1ull << 30;

// The most clamd processes one resident engine may run (ENGINE_DAEMONS).
inline constexpr unsigned kMostEngineDaemons = 64;

struct Settings {
    // Host folder of each drive letter, index 0 for A:. Empty optional: the drive has no disk.
    std::array<std::optional<std::filesystem::path>, 26> drives;
    std::string dosVersion = "4.10.2222";
    std::string datHost = "localhost:2121";
    // The most a DAT archive may hold once extracted, and the most a download or one extracted
    // file may take (real signature sets run to a few hundred megabytes).
    std::uint64_t datSizeLimit = kDefaultDatSizeLimit;
    // The public key file (a name in the working folder) DAT archives must be signed with; empty:
    // an archive is taken from whoever answers as the DAT server.
    std::string datKey;
    // The fetcher's bounds: seconds a connection or a read may stall, how many times a fetch is
    // tried, and seconds a whole transfer may take (a server that trickles a byte now and then
    // never trips the stall limit).
    unsigned ftpTimeout = 30;
    unsigned ftpTries = 2;
    unsigned ftpDeadline = 600;
    std::optional<std::filesystem::path> sysFiles;
    std::string contactLine = kDefaultContactLine;
    // The scanner's engine as written (its leading word in lower case); empty: the default.
    std::string engine;
    unsigned engineIdleTimeout = 600;  // seconds
    unsigned engineDaemons = 0;        // 0: auto
    // Seconds a daemon may take over one file, beside 10 s for each 100 MB of it: one past it
    // has failed, and its files go to another.
    unsigned engineTimeout = 60;
    // Where the settings were read from (empty when no file exists).
    std::filesystem::path file;
    // The folder the settings were looked for in. Nothing that holds it is ever wiped.
    std::filesystem::path home;
    // The folders the program runs in: each ZENTIS.EXE of the machine adds the folder it was
    // started in. Nothing that is, holds or lies in one of them is ever wiped or replaced.
    std::vector<std::filesystem::path> workFolders;
};

inline constexpr const char* kSettingsFileName = "ZENTIS.INI";

// Folder in which the settings file is looked for: $ZENTIS_HOME, else the current folder.
std::filesystem::path settingsFolder();

// Reads ZENTIS.INI from `folder` (when present) and applies the environment overrides.
// Throws SettingsError for an unknown key, a malformed line or a bad value.
// Default for drive C: when neither the file nor the environment maps it: the host root "/".
Settings loadSettings(const std::filesystem::path& folder);

// The variable that carries the frozen copy to a child.
inline constexpr const char* kFrozenSettingsVariable = "ZENTIS_SETTINGS";
// The frozen copy of `s`, and back. thawSettings throws SettingsError for a copy that is damaged
// or holds a value no setting may have.
std::string freezeSettings(const Settings& s);
Settings thawSettings(std::string_view frozen);

// Parses the settings text itself (what loadSettings reads from the file), without the
// environment; `base` is the folder relative paths are taken from. For tests and tools.
Settings parseSettings(const std::string& text, const std::filesystem::path& base);
// Applies ZENTIS_* environment variables on top of `s` and validates the result.
void applyEnvironment(Settings& s);

}  // namespace dos
