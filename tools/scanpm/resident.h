// The resident engine: a clamd that SCANPM starts for its working folder, loaded with the DAT set
// beside SCANPM, and leaves running, so the next scan does not load the set again.
//
// clamd takes no scan options per request, so the daemon is started with the settings of the
// switches that change what it finds (/UNZIP, /ANALYZE, /RPTCOR); one daemon is resident at a
// time, and a scan with another combination, or after the DAT set changed (a DAT's name, size,
// time or file), replaces it. Its database folder is a folder of links, one per DAT, each named
// with the extension of the DAT's format, since clamd loads only files named that way.
//
// The engine is one clamd or several alike, each with a share of the processors: the threads of
// one process share its address space, and each file clamd reads into memory costs every other
// thread of that process a stall while the kernel updates the mappings; processes of one thread
// each scan a tree of many files markedly faster than fewer of several threads. They hold the
// set each, so their number is bounded by the memory the set takes (residentShape). The first is
// started alone, so the scan that waits for it waits for one load only; the others start once it
// has loaded the set, and each scan uses those that are ready (a daemon still loading has no
// socket yet; one that has ended is marked, and makes the next scan start the engine again).
//
// Everything lies in the private folder of openResidentPlace(), reached through its handle: a
// lock, the state of the resident engine (what it was started with, the DAT set's signature
// counts, its keeper), and one folder for its daemons with their configurations, sockets, logs and
// the database links, and their temporary folder (or a link to a private one in memory, where the
// place lies on a disk). A small keeper process (SCANPM's own program started again, in a session
// of its own, given the place's handles and the DATs) owns the daemons: each clamd is its child,
// and ends when it does. It and its daemons have a session of their own, and no handle but their
// own (the command runner ends a command's whole session, and the pseudo-terminal must be free),
// and ends them when it is told to (SIGTERM, from SCANPM /STOPENGINE or from a SCANPM replacing
// it), when no scan has used it for the idle time of ENGINE_IDLE (clamd's own IdleTimeout concerns
// connections only), or when the working folder is gone, or when one of them ends; then it removes
// the daemons' folder. A scan holds the lock shared while it uses the engine, so the keeper never
// ends one in use for being idle. The keeper is known by its number and start time and is signalled
// only once proven (process_proof.h): a keeper that ended and whose number was given again is never
// confused with the process that got it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/fd.h"
#include "tools/scanpm/daemon.h"
#include "tools/scanpm/resident_place.h"
#include "tools/scanpm/signatures.h"

namespace scanpm {

// The largest file the resident daemon is set to scan.
inline constexpr long long kDaemonMaxFileSize = 100ll << 20;

// What one daemon is taken to need in memory: a base, and a multiple of the DAT set's bytes (a
// set of 3 million hash signatures in 170 MB of DAT takes 655 MB in clamd). The daemons together
// may take a share of the machine's memory: an eighth.
inline constexpr std::uint64_t kDaemonBaseMemory = 24ull << 20;
inline constexpr std::uint64_t kDaemonMemoryPerDatByte = 6;
inline constexpr std::uint64_t kResidentMemoryShare = 8;

struct ResidentShape {
    unsigned daemons = 1;
    unsigned threadsEach = 1;  // clamd's MaxThreads
};

// How many daemons the engine runs and how many threads each, for `processors` and the setting
// ENGINE_DAEMONS (`wanted`, 0 for auto): by default one per processor, as many as fit the
// memory share, at least one; the processors are shared out among them.
ResidentShape residentShape(unsigned processors, unsigned wanted, std::uint64_t setBytes,
                            std::uint64_t memoryBytes);

// The keeper is SCANPM's own program started again with this first argument, which main() takes
// before any DOS command line; residentKeeperMain gets the arguments after it. Its exit status:
// 1 when what it is given is not what a SCANPM starting it gives (it then touches nothing).
inline constexpr const char* kKeeperArgument = "--resident-keeper";
int residentKeeperMain(const std::vector<std::string>& args);

// The clamd program of this machine, or nullopt when none is installed.
std::optional<std::filesystem::path> findClamd();

struct ResidentRequest {
    std::filesystem::path scannerFolder;  // where the DATs lie
    std::vector<DatSource> set;
    std::uint64_t sizeLimit = kDatSizeLimit;
    bool unzip = false;
    bool analyze = false;
    bool rptCor = false;
    unsigned daemons = 1;
    unsigned threads = 1;  // of each daemon
    unsigned idleSeconds = 600;
    std::filesystem::path clamd;
    // Whether the scan waits until a daemon is ready; when not, an engine just started (or
    // still loading) comes back with no daemon ready, and the scan begins without one.
    bool waitForFirst = true;
};

struct ResidentEngine {
    std::vector<DaemonAddress> addresses;  // one per daemon that is ready
    unsigned loading = 0;                  // daemons still loading the set
    std::vector<DaemonAddress> pending;    // their sockets, once they are made
    pid_t keeper = 0;
    ResidentPlace place;  // held while the scan uses the daemons: their sockets are reached by it
    std::vector<DatFile> dats;
    bool started = false;  // this scan started it (else it was resident already)
    PlaceLock lock;        // held shared while the scan uses the daemon
    // Of an engine this scan started and did not wait for: the daemons' folder in the place,
    // clamd's names of the DATs' links with the DATs' own, and the keeper's proven pidfd.
    std::string folder;
    std::vector<std::pair<std::string, std::string>> linkNames;
    dos::host::Fd keeperHandle;
    unsigned signatures() const;
};

// The resident daemon for `r`, started (or replaced) when there is none that fits, and ready to
// answer. The lines to show when the set cannot be loaded; the first of them says so when Ctrl-C
// (`stopped`) came first.
std::variant<ResidentEngine, std::vector<std::string>> useResident(
    const ResidentRequest& r, const std::function<bool()>& stopped);

// With `waitForFirst` false, an engine started for this scan comes back with its lock held
// alone, so that no other scan uses it before this one has loaded the set itself: then either
// shared with other scans, or, when the set cannot be loaded, ended with nothing left of it.
void shareResident(ResidentEngine& e);
void abandonResident(ResidentEngine& e);

// For an engine this scan started without waiting for it: once it has ended before any daemon
// was ready (clamd does not start, or cannot load the set), the lines saying why, and the place
// given up with nothing left in it; nullopt while it still loads.
std::optional<std::vector<std::string>> residentStartFailure(ResidentEngine& e,
                                                             const ResidentRequest& r);

// Whether the resident daemon of `a` (one still loading) has ended instead.
bool residentDaemonEnded(const DaemonAddress& a);

// Marks the engine as just used (the keeper's idle time starts again).
void markResidentUsed(const ResidentEngine& e);

// Ends the resident engine of the scanner in `scannerFolder`, if one runs, waiting for it a few
// seconds at most; a line saying what became of it. A place that is not the user's own is not
// read, and a keeper that is not proven is not signalled.
std::string stopResident(const std::filesystem::path& scannerFolder);

}  // namespace scanpm
