// SCANPM's engines: the DAT set of the scanner's folder taken whole and loaded, and the engine of
// the setting ENGINE chosen and made ready for a scan: the local one inside SCANPM (libclamav),
// the resident one (clamd daemons kept for the working folder, see resident.h), or the daemons
// the setting names. Where the resident engine was not asked for by name and cannot start, the
// local engine scans, and the report's header says why.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/scanpm/command_line.h"
#include "tools/scanpm/daemon.h"
#include "tools/scanpm/file_scanner.h"
#include "tools/scanpm/resident.h"
#include "tools/scanpm/scan_output.h"
#include "tools/scanpm/scan_plan.h"
#include "tools/scanpm/signatures.h"

namespace scanpm {

// Ctrl-C while the DAT files were loaded: the program ends there, without unwinding (the engine
// may be in the middle of the load), saying so as its refusals do.
class LoadInterruption {
  public:
    [[noreturn]] void loadInterrupted() const {
        endInterrupted();
        std::abort();  // not reached: the program has ended
    }
    // Says so (the screen and the report), and leaves the ending to the caller.
    virtual void sayInterrupted() const = 0;
    // The status the program ends with then.
    virtual int interruptedStatus() const = 0;

  protected:
    ~LoadInterruption() = default;

  private:
    // Says so, and ends the program.
    virtual void endInterrupted() const = 0;
};

// The folder the scanner itself stands in: its DAT files are there.
std::filesystem::path ownFolder();

// Completes (or takes back) an update an earlier run left half done in the folder of the DATs;
// a load test leaves an undecided one alone.
void recoverDats(const std::filesystem::path& folder, bool loadTest);

// The DAT set of a scan or a load test, taken whole: the set is listed and every DAT opened under
// the set lock held shared, which a swap takes exclusively, so the scan loads the whole old set
// or the whole new one, never a mixture. While a swap is left unfinished the set is the one the
// journal gives, and `header` says which it is.
struct TakenSet {
    std::vector<OpenedDat> dats;
    std::vector<std::string> failure;  // empty when the set was taken
    std::optional<std::string> header;
};

TakenSet takeSet(int own, int staged, std::uint64_t sizeLimit);

enum class LoadEnd { Loaded, Failed, Interrupted };

// Loads the DAT set on the main thread, where the C library takes no lock on each read while no
// other thread runs; Ctrl-C is answered at once all the same: a process made for it says so
// (`refused`) while the stop ends this one from its handler.
LoadEnd loadHere(Engine& engine, const std::vector<OpenedDat>& set, LinkFolder& links,
                 std::vector<std::string>& failure, const LoadInterruption& refused);

// The engine a scan runs on, with the report's header lines and what the screen says it scans
// with. Members end in reverse order: the scanner before what it uses.
struct ScanEngine {
    std::unique_ptr<LinkFolder> work;  // the local engine's private folder
    std::unique_ptr<Engine> local;
    std::unique_ptr<LocalScanner> localScanner;  // beside the daemons while they load
    std::unique_ptr<DaemonPool> pool;
    std::optional<ResidentEngine> resident;
    std::unique_ptr<FileScanner> scanner;
    std::vector<std::string> header;
    std::vector<std::string> notice;  // shown before the scan
    std::string scansWith;
};

using EngineOrRefusal = std::variant<ScanEngine, std::string>;

// The engine of the setting ENGINE, ready to scan; the scan's threads are set to suit it.
EngineOrRefusal openEngine(ScanPlan& plan, const LoadInterruption& refused);

// How the daemons served: each one's share of the files when there are several, and each that
// failed during the scan.
std::vector<std::string> daemonLines(const DaemonPool& pool, const ScanCounts& counts,
                                     bool resident);

}  // namespace scanpm
