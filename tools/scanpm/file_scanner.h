// The engines a scan hands its files to: the one inside SCANPM, or clamd daemons. Each takes a
// file already opened and checked by the scan, so the file judged is the one the scan will act
// on, and each gives up soon after a stop. What they say is put in one form, the verdict.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <string>

#include "tools/scanpm/command_line.h"
#include "tools/scanpm/daemon.h"
#include "tools/scanpm/signatures.h"

namespace scanpm {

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
    // A daemon's answer as a verdict.
    static Verdict fromDaemon(const DaemonVerdict& v);

  private:
    DaemonPool& pool_;
    long long max_;
};

// The resident daemons while they load: a file goes to a daemon that is ready and has a session
// free, and is otherwise scanned by the engine inside SCANPM, loaded with the same set.
class LoadingScanner : public FileScanner {
  public:
    LoadingScanner(LocalScanner& local, DaemonPool& pool, long long maxFileSize)
        : local_(local), pool_(pool), max_(maxFileSize) {}
    long long maxFileSize() const override { return max_; }
    Verdict scan(int fd, const struct stat& st, const std::string& dos,
                 const std::atomic<bool>& stop) override;

  private:
    LocalScanner& local_;
    DaemonPool& pool_;
    long long max_;
};

}  // namespace scanpm
