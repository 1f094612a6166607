// One scan: a pool of threads over one shared engine scans the files of the walk, while the
// main thread puts the results in path order, acts on infected files, shows each finding on a
// line of its own with a status line of the file being scanned, and writes the report.
//
// Ctrl-C (and a hang-up or termination of the terminal) stops the scan: no further file is
// started, the report gets its summary marked as interrupted, and the program ends within a
// fraction of a second, also while a large file is still being scanned or the screen is blocked.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tools/scanpm/actions.h"
#include "tools/scanpm/command_line.h"
#include "tools/scanpm/daemon.h"
#include "tools/scanpm/report.h"
#include "tools/scanpm/screen_text.h"
#include "tools/scanpm/signatures.h"
#include "tools/scanpm/tree.h"

namespace scanpm {

struct ScanPlan {
    Options options;
    std::filesystem::path start;  // the file or folder to scan, relative to the drive's folder
    std::string startDos;         // its DOS path
    char drive = 'C';
    TreeOptions tree;                // its `drive` is the held folder everything is found beneath
    MoveFolder* moveInto = nullptr;  // the held folder of /MOVE, or null
    std::string moveDos;             // its DOS path, for the findings
    Report* report = nullptr;        // the open report, or null
    std::string commandLine;         // as the scanner was started
    unsigned threads = 1;
    // Tests only: called with a finding's DOS path after the file was scanned and before it is
    // deleted or moved, so a test can change the tree at that very moment.
    std::function<void(const std::string&)> beforeAction;
};

struct ScanCounts {
    unsigned long files = 0;
    unsigned long infected = 0;
    unsigned long cleaned = 0;
    unsigned long deleted = 0;
    unsigned long moved = 0;
    unsigned long corrupted = 0;
    unsigned long errors = 0;
    unsigned long skipped = 0;  // not files, or outside the drive: passed over
    bool interrupted = false;
    bool nothingMatched = false;  // a wildcard was given and no file's name matched it
};

// What one file holds, as the engine judged it.
struct Verdict {
    enum class Kind { Clean, Infected, Corrupted, Error };
    Kind kind = Kind::Clean;
    std::string detail;  // the signature name, or why it is corrupted or not scanned
};

// The verdict for a signature that matched: the mark the engine puts on names from databases it
// did not sign itself is dropped (the DAT set is the user's own), and the engine's alerts for
// damaged files are corrupted files, not infections.
Verdict matchVerdict(std::string name);

// The engine the scan threads hand each file to, open and checked by the scan itself.
class FileScanner {
  public:
    virtual ~FileScanner() = default;
    // The largest file the engine scans (0: no limit). It passes over a larger one as if it
    // were clean, so such a file is reported as not scanned instead.
    virtual long long maxFileSize() const = 0;
    // Scans the open regular file `fd`; gives up soon after `stop`.
    virtual Verdict scan(int fd, const struct stat& st, const std::string& dos,
                         const std::atomic<bool>& stop) = 0;
};

// The engine inside SCANPM, with the scan options of the switches.
class LocalScanner : public FileScanner {
  public:
    LocalScanner(const Engine& engine, const Options& o);
    long long maxFileSize() const override { return maxFileSize_; }
    Verdict scan(int fd, const struct stat& st, const std::string& dos,
                 const std::atomic<bool>& stop) override;

  private:
    const Engine& engine_;
    cl_scan_options options_{};
    long long maxFileSize_ = 0;
};

// Daemons: the resident one or those of the setting. They scan up to `maxFileSize`.
class DaemonScanner : public FileScanner {
  public:
    DaemonScanner(DaemonPool& pool, long long maxFileSize) : pool_(pool), max_(maxFileSize) {}
    long long maxFileSize() const override { return max_; }
    Verdict scan(int fd, const struct stat& st, const std::string& dos,
                 const std::atomic<bool>& stop) override;

  private:
    DaemonPool& pool_;
    long long max_;
};

// Set by the signal handlers: the scan is to stop.
bool stopRequested();
// Installs the handlers of Ctrl-C, hang-up and termination for the calling (main) thread.
void installStopHandlers();

// Writes `text` to the screen (standard output); gives up at once after a stop when the screen
// would block.
void screenWrite(std::string_view text);

// Runs the scan. Returns when it is complete or stopped; `workersLeft` tells that threads are still
// busy in the engine, in which case the caller must end the process without unwinding.
ScanCounts runScan(const ScanPlan& plan, FileScanner& scanner, bool& workersLeft);

}  // namespace scanpm
