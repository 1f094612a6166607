// One scan (see scan_run.h).
#include "tools/scanpm/scan_run.h"

#include <chrono>
#include <string>
#include <vector>

#include "tools/scanpm/actions.h"
#include "tools/scanpm/entry_scanner.h"
#include "tools/scanpm/infected_files.h"
#include "tools/scanpm/scan_pool.h"

namespace scanpm {

namespace {

// How long busy threads are given to finish after a stop: with the status interval, a stop is
// answered within 0.3 s.
constexpr auto kStopGrace = std::chrono::milliseconds(150);

class Scan {
  public:
    Scan(const ScanPlan& plan, FileScanner& scanner)
        : plan_(plan),
          entries_(plan.tree.drive, plan.drive, scanner, plan.afterOpen),
          pool_(plan.start, plan.startDos, plan.tree, plan.threads,
                [this](const TreeEntry& e, const std::atomic<bool>& stop) {
                    return entries_.scan(e, stop);
                }),
          infected_(plan),
          output_(plan.report) {}

    ScanCounts run(bool& workersLeft);

  private:
    void handleResult(const TreeEntry& e, const EntryResult& r, bool act);
    // Counts an infected file, and deletes or moves it unless `act` is false; the text that
    // follows the finding.
    std::string handleInfected(const TreeEntry& e, const EntryResult& r, const std::string& path,
                               bool act);

    const ScanPlan& plan_;
    const EntryScanner entries_;
    ScanPool pool_;
    InfectedFiles infected_;
    ScanOutput output_;
    ScanCounts counts_;
};

ScanCounts Scan::run(bool& workersLeft) {
    if (plan_.moveInto != nullptr) {
        // What stopped moves left unfinished in the folder of /MOVE, and was removed.
        for (const Leftover& l : plan_.moveInto->leftovers()) {
            const std::string line = plan_.moveDos + "  " + l.text;
            output_.finding(line, line);
            counts_.errors += l.failed ? 1 : 0;
        }
    }
    pool_.start();
    std::vector<Scanned> ready;
    while (true) {
        const auto progress = pool_.next(ScanOutput::kStatusInterval, stopRequested, ready);
        for (const auto& s : ready) {
            handleResult(s.entry, s.result, !stopRequested());
        }
        ready.clear();
        if (stopRequested()) {
            // What the threads finished is listed too, in path order, but no longer acted on.
            counts_.interrupted = true;
            for (const auto& s : pool_.stop()) {
                handleResult(s.entry, s.result, false);
            }
            break;
        }
        if (progress.done) {
            break;
        }
        output_.scanning(progress.current);
    }
    output_.clearStatus();
    workersLeft = pool_.finish(kStopGrace);
    counts_.nothingMatched = pool_.nothingMatched();
    return counts_;
}

// One result, in path order: counted, acted on (unless the scan was stopped), shown and
// reported.
void Scan::handleResult(const TreeEntry& e, const EntryResult& r, bool act) {
    // A file reached through a link is named by both: the link the scan met, and the file (by
    // the name it had when this scan acted on it, if it did).
    const std::string* actedOn = e.viaLink ? infected_.actedOnAs(r) : nullptr;
    const std::string& file = actedOn != nullptr ? *actedOn : r.realDos;
    const std::string path = file.empty() || file == e.dos ? e.dos : e.dos + " (" + file + ")";
    const Options& o = plan_.options;
    switch (r.outcome) {
        case Outcome::NotScanned:
            return;
        case Outcome::Leftover: {
            // Always said, on the screen and in the report: the user's file was put back.
            const std::string line = path + "  " + r.detail;
            output_.finding(line, line);
            return;
        }
        case Outcome::Clean:
            ++counts_.files;
            if (o.rptAll) {
                output_.reportLine(path + "  OK");
            }
            return;
        case Outcome::Skipped:
            ++counts_.skipped;
            if (o.rptAll) {
                output_.reportLine(path + "  Skipped: " + r.detail);
            }
            return;
        case Outcome::Error: {
            ++counts_.errors;
            const std::string line = path + "  Error: " + r.detail;
            output_.finding(line, o.rptErr || e.unscannedFolder ? line : std::string());
            return;
        }
        case Outcome::Corrupted: {
            ++counts_.files;
            ++counts_.corrupted;
            const std::string line = path + "  Corrupted: " + r.detail;
            output_.finding(line, o.rptCor ? line : std::string());
            return;
        }
        case Outcome::Infected: {
            const std::string action = handleInfected(e, r, path, act);
            const std::string report = path + "  Infected: " + r.detail + action;
            output_.finding(o.vid ? report : path + "  Infected" + action, report);
            return;
        }
    }
}

std::string Scan::handleInfected(const TreeEntry& e, const EntryResult& r, const std::string& path,
                                 bool act) {
    const Options& o = plan_.options;
    ++counts_.files;
    ++counts_.infected;
    std::string action;
    if (o.clean) {
        action = (o.move || o.del) ? " - cannot be cleaned" : " - cannot be cleaned, left as it is";
    }
    if (!infected_.acting()) {
        return action;
    }
    if (!act) {
        return action + " - left as it is (the scan was stopped)";
    }
    const InfectedFiles::Action done = infected_.act(e, r, path);
    switch (done.kind) {
        case InfectedFiles::Action::Kind::Deleted:
            ++counts_.deleted;
            break;
        case InfectedFiles::Action::Kind::Moved:
            ++counts_.moved;
            break;
        case InfectedFiles::Action::Kind::Failed:
            ++counts_.errors;
            break;
        case InfectedFiles::Action::Kind::AlreadyDone:
            break;
    }
    return action + done.text;
}

}  // namespace

ScanCounts runScan(const ScanPlan& plan, FileScanner& scanner, bool& workersLeft) {
    // Threads still busy in the engine after a stop keep using the scan until the process ends.
    auto* scan = new Scan(plan, scanner);
    const ScanCounts counts = scan->run(workersLeft);
    if (!workersLeft) {
        delete scan;
    }
    return counts;
}

}  // namespace scanpm
