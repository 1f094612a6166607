// The resident engine: a clamd that SCANPM starts for its working folder, loaded with the DAT set
// beside SCANPM, and leaves running, so the next scan does not load the set again.
//
// clamd takes no scan options per request, so the daemon is started with the settings of the
// switches that change what it finds (/UNZIP, /ANALYZE, /RPTCOR); one daemon is resident at a
// time, and a scan with another combination, or after the DAT set changed (a DAT's name, size,
// time or file), replaces it. Its database folder is a folder of links, one per DAT, each named
// with the extension of the DAT's format, since clamd loads only files named that way.
//
// Everything lies in the private folder of residentPlace(): a lock, the state of the resident
// daemon (what it was started with, the DAT set's signature counts), and one folder per daemon
// with its configuration, socket, links and log. A small keeper process owns each daemon: it
// starts clamd in a session of its own with no handle but its own (the command runner ends a
// command's whole session, and the pseudo-terminal must be free), and ends it when it is told to
// (SIGTERM, from the program or from a SCANPM replacing it), when no scan has used it for the idle
// time of ENGINE_IDLE (clamd's own IdleTimeout concerns connections only), or when the
// working folder is gone; then it removes the daemon's folder. A scan holds the lock shared while
// it uses the daemon, so the keeper never ends a daemon in use for being idle.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/scanpm/daemon.h"
#include "tools/scanpm/signatures.h"

namespace scanpm {

// The largest file the resident daemon is set to scan.
inline constexpr long long kDaemonMaxFileSize = 100ll << 20;

// The clamd program of this machine, or nullopt when none is installed.
std::optional<std::filesystem::path> findClamd();

struct ResidentRequest {
    std::filesystem::path scannerFolder;  // where the DATs lie
    std::vector<DatSource> set;
    std::uint64_t sizeLimit = kDatSizeLimit;
    bool unzip = false;
    bool analyze = false;
    bool rptCor = false;
    unsigned threads = 1;
    unsigned idleSeconds = 600;
    std::filesystem::path clamd;
};

struct ResidentEngine {
    DaemonAddress address;
    pid_t keeper = 0;
    std::vector<DatFile> dats;
    bool started = false;  // this scan started it (else it was resident already)
    int lock = -1;         // held shared while the scan uses the daemon
    unsigned signatures() const;
};

// The resident daemon for `r`, started (or replaced) when there is none that fits, and ready to
// answer. The lines to show when the set cannot be loaded; the first of them says so when Ctrl-C
// (`stopped`) came first.
std::variant<ResidentEngine, std::vector<std::string>> useResident(
    const ResidentRequest& r, const std::function<bool()>& stopped);

// Marks the daemon as just used (the keeper's idle time starts again).
void markResidentUsed(const ResidentEngine& e);

// The resident daemon's resident memory in bytes (0 when it cannot be told).
std::uint64_t residentMemory(const ResidentEngine& e);

}  // namespace scanpm
