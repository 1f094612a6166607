// Where the resident engine of a working folder keeps its socket, configuration and database
// links: a private folder (mode 0700) in the user's runtime folder ($XDG_RUNTIME_DIR, else /tmp),
// named after the user and a hash of the scanner's folder, so two working folders never share
// one and the socket's name stays short whatever the working folder's path. Header only: the
// program (ZENTIS.EXE) finds the folder too, to end the engine when it ends.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace scanpm {

// The file in the folder that holds the process id of the engine's keeper (see resident.h).
inline constexpr const char* kKeeperPidFile = "keeper.pid";

inline std::filesystem::path residentPlace(const std::filesystem::path& scannerFolder) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(scannerFolder, ec);
    const std::string key = (ec ? scannerFolder : canonical).string();
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : key) {
        h = (h ^ c) * 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "zentis-engine-%u-%016llx", static_cast<unsigned>(::getuid()),
                  static_cast<unsigned long long>(h));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path base = runtime != nullptr && *runtime == '/' ? runtime : "/tmp";
    if (!std::filesystem::is_directory(base, ec)) {
        base = "/tmp";
    }
    return base / name;
}

}  // namespace scanpm
