// SCANPM.EXE, the virus scanner of the working folder.
//
//   SCANPM path [/SUB] [/ALL] [/UNZIP] [/ANALYZE] [/CLEAN] [/DEL] [/MOVE dir] [/RPTALL] [/RPTCOR]
//          [/RPTERR] [/APPEND] [/ALLOLE] [/VID] [/NOMEM] [/REPORT=file]
//   SCANPM /EXTLIST
//   SCANPM /LOADTEST=DIR [/REPORT=file]
//
// The path is a DOS path on the drives of the working folder's settings, read as the command
// interpreter reads them. The signatures are the DAT files in the scanner's own folder. The report
// is DOS text; it names the DAT set, lists the findings in path order and ends with a summary,
// also when the scan is stopped with Ctrl-C.
//
// /LOADTEST is how a DAT update proves a new set before it puts it in place: the DATs of DIR (its
// staging folder) stand in for the DATs of the same names, the set is loaded and compiled as for a
// scan, nothing is scanned, and the report holds "DAT SET LOADED" and "SIGNATURES n", or "DAT SET
// NOT LOADED" and the DAT that failed and why. The update reads that file, never the exit status.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "dos/dat_set.h"
#include "dos/host_file.h"
#include "dos/names.h"
#include "dos/settings.h"
#include "tools/scanpm/actions.h"
#include "tools/scanpm/command_line.h"
#include "tools/scanpm/daemon.h"
#include "tools/scanpm/own_programs.h"
#include "tools/scanpm/report.h"
#include "tools/scanpm/resident.h"
#include "tools/scanpm/scan_run.h"
#include "tools/scanpm/signatures.h"

namespace {

namespace fs = std::filesystem;
using namespace scanpm;

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitRefused = 2;
constexpr int kExitInterrupted = 3;

// Set once the scan has begun: from then on a failure does not end in "No scan was made."
bool g_scanBegun = false;

void say(const std::string& text) {
    screenWrite(printable(text) + "\r\n");
}

// The folder the scanner itself stands in: its DAT files are there.
fs::path ownFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : self.parent_path();
}

namespace host = dos::host;

// The message for a DOS name that did not resolve, or nullopt.
std::optional<std::string> lookupProblem(const dos::Resolved& r, const std::string& name) {
    if (r.status == dos::Lookup::Found) {
        return std::nullopt;
    }
    return host::lookupMessage(r.status == dos::Lookup::NotFound ? dos::Lookup::NoPath : r.status,
                               name, r.drive);
}

// A resolved name relative to the held folder of its drive (or of the root it lies on).
std::optional<fs::path> beneathRoot(const dos::Resolved& r) {
    return host::relativeWithin(r.path.lexically_normal(), r.root);
}

// The folder named by /MOVE, made (with any missing parents) if it is not there, and held open.
// Every folder is made in its parent's held handle, found beneath the drive's folder, so nothing
// is made, or moved into, through a link that leads out of the drive.
std::variant<host::Fd, std::string> openMoveFolder(const std::string& dosName) {
    const std::string shown = host::shortName(dosName);
    const std::string outside = "The folder " + shown + " lies outside its drive.";
    const dos::DosPathParts parts = dos::splitDosPath(dosName);
    std::string prefix = parts.drive != 0 ? std::string(1, parts.drive) + ":" : std::string();
    if (parts.rooted) {
        prefix += '\\';
    }
    std::vector<std::string> steps;
    std::string name = prefix;
    for (const auto& c : parts.components) {
        if (!name.empty() && name.back() != '\\' && name.back() != ':') {
            name += '\\';
        }
        name += c;
        steps.push_back(name);
    }
    if (steps.empty()) {
        steps.push_back(prefix.empty() ? "." : prefix);
    }
    dos::Resolved r;
    for (const auto& step : steps) {
        r = dos::resolve(step);
        if (r.status == dos::Lookup::NotFound) {
            const auto place = host::placeOf(r);
            if (!place) {
                return errno == EXDEV
                           ? outside
                           : "The folder " + shown + " cannot be made: " + std::strerror(errno);
            }
            if (!host::makeFolder(*place) && errno != EEXIST) {
                return "The folder " + shown + " cannot be made: " + std::strerror(errno);
            }
            r = dos::resolve(step);
        }
        if (auto problem = lookupProblem(r, dosName)) {
            return *problem;
        }
        // Each folder on the way must lie on the drive: nothing is made beyond a link out.
        const auto rel = beneathRoot(r);
        if (!rel || !host::openBeneath(host::rootFolderOf(r).get(), *rel, O_PATH)) {
            if (!rel || errno == EXDEV) {
                return outside;
            }
        }
    }
    const auto rel = beneathRoot(r);
    const host::Fd root = host::rootFolderOf(r);
    if (!rel || !root) {
        return outside;
    }
    host::Fd folder = host::openBeneath(root.get(), *rel, O_RDONLY | O_DIRECTORY);
    if (!folder) {
        if (errno == EXDEV) {
            return outside;
        }
        if (errno == ENOTDIR) {
            return shown + " is not a folder.";
        }
        return "The folder " + shown + " cannot be opened: " + std::strerror(errno);
    }
    if (isSystemFolder(hostPathOf(folder.get()))) {
        return outside;
    }
    return folder;
}

std::string now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%m-%d-%Y %H:%M:%S", &tm);
    return buf;
}

std::string plural(unsigned long n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The DAT set, one file a line, so the report stays within the screen's width.
std::vector<std::string> datSetLines(const std::vector<DatFile>& dats, unsigned signatures) {
    std::vector<std::string> lines = {"DAT set: " + plural(dats.size(), "file") + ", " +
                                      plural(signatures, "signature")};
    for (const auto& d : dats) {
        std::string name = d.name;
        name.resize(std::max<size_t>(name.size(), 13), ' ');
        std::string format = d.format;
        format.resize(std::max<size_t>(format.size(), 5), ' ');
        lines.push_back("  " + name + " " + format + " " + plural(d.signatures, "signature"));
    }
    return lines;
}

void writeLines(Report& report, const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
        report.line(l);
    }
}

// One scan thread per processor this process may run on.
unsigned threadCount() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The command line as the report shows it: a very long one is cut, as DOS's messages cut names.
std::string commandLineText(const std::vector<std::string>& args) {
    std::string line = "SCANPM";
    for (const auto& a : args) {
        line += " " + a;
    }
    return host::shortName(line, 400);
}

// The report of a load test: "DAT SET LOADED" and the count, or "DAT SET NOT LOADED" and why.
// Replaced whole: a report of an earlier test never passes for this one's.
bool writeLoadTestReport(const std::string& name, const std::vector<std::string>& lines) {
    auto file = Report::open(name, false);
    if (auto* error = std::get_if<std::string>(&file)) {
        say("SCANPM: " + *error);
        return false;
    }
    auto& report = *std::get<std::unique_ptr<Report>>(file);
    writeLines(report, lines);
    if (!report.finish()) {
        say("SCANPM: the report " + host::shortName(name) + " could not be written in full.");
        return false;
    }
    return true;
}

// Shows why no scan is made and, when the line names a report, writes it there too.
int refuse(const std::string& message, const std::vector<std::string>& args,
           const std::optional<std::string>& report = std::nullopt, bool append = false,
           bool loadTest = false) {
    say("SCANPM: " + message);
    say(loadTest ? "The DAT set was not loaded." : "No scan was made.");
    if (report && loadTest) {
        writeLoadTestReport(*report, {"DAT SET NOT LOADED", message});
    } else if (report) {
        auto file = Report::open(*report, append);
        if (auto* f = std::get_if<std::unique_ptr<Report>>(&file)) {
            writeLines(
                **f, {"SCANPM virus scan report, " + now(),
                      "Command line: " + commandLineText(args), message, "No scan was made.", ""});
            (*f)->finish();
        }
    }
    return kExitRefused;
}

// Ends the process at once, leaving threads still inside the engine where they are.
[[noreturn]] void endNow(int status) {
    std::fflush(stdout);
    ::_exit(status);
}

// Completes (or takes back) an update an earlier run left half done in the folder of the DATs,
// unless an update running now holds its lock. One that cannot be completed does not stop the
// scan: the scan loads the set through the journal (takeSet) and leaves the rest to the next start
// or update. A load test leaves an undecided update alone: its staging folder is the set being
// tested.
void recoverDats(const fs::path& folder, bool loadTest) {
    if (loadTest) {
        const host::Fd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (held && !dos::datset::swapDecided(held.get())) {
            return;
        }
    }
    dos::datset::recoverDatSet(folder);
}

// The DAT set of a scan or a load test, taken whole: the set is listed and every DAT opened under
// the set lock held shared, which a swap takes exclusively, so the scan loads the whole old set
// or the whole new one, never a mixture. While a swap is left unfinished the set is the one the
// journal gives, and `header` says which it is.
struct TakenSet {
    std::vector<OpenedDat> dats;
    std::vector<std::string> failure;  // empty when the set was taken
    std::optional<std::string> header;
};

TakenSet takeSet(int own, int staged, std::uint64_t sizeLimit) {
    TakenSet t;
    const dos::datset::SetLock lock(own, false, [] { return stopRequested(); });
    if (stopRequested()) {
        t.failure = {"Interrupted by Ctrl-Break while the DAT files were loaded."};
        return t;
    }
    const dos::datset::View view = dos::datset::unfinishedView(own);
    std::vector<DatSource> set;
    using Set = dos::datset::View::Set;
    if (view.set == Set::Installed) {
        set = datSet(own, staged);
    } else if (staged >= 0) {
        t.failure = {"An earlier DAT update is not finished: no new set can be tried now."};
        return t;
    } else if (view.set == Set::Broken) {
        t.failure = {
            "An earlier DAT update was left unfinished and neither the old nor the new DAT set "
            "is whole."};
        return t;
    } else {
        for (auto& name : findDatFiles(own)) {
            if (view.hidden.count(dos::upper(name)) == 0) {
                set.push_back({own, std::move(name), false});
            }
        }
        for (const auto& f : view.files) {
            set.push_back({f.folder, f.name, f.staged});
        }
        std::sort(set.begin(), set.end(), [](const DatSource& a, const DatSource& b) {
            const std::string ua = dos::upper(a.name), ub = dos::upper(b.name);
            return ua != ub ? ua < ub : a.name < b.name;
        });
        const std::string number = view.number.empty() ? "" : " " + view.number;
        t.header = view.set == Set::New
                       ? "DAT set: the new set" + number +
                             ", whose update is not finished (the next start finishes it)"
                       : "DAT set: the old set" + number +
                             "; an update that could not be made is left to the next start";
    }
    if (set.empty()) {
        return t;
    }
    auto opened = openDats(set, sizeLimit, nullptr);
    if (auto* lines = std::get_if<std::vector<std::string>>(&opened)) {
        t.failure = std::move(*lines);
    } else {
        t.dats = std::move(std::get<std::vector<OpenedDat>>(opened));
    }
    return t;
}

enum class LoadEnd { Loaded, Failed, Interrupted };

// Loads the DAT set on a thread of its own and waits for it, so that Ctrl-C is answered at once:
// the engine cannot be stopped inside one DAT, so an interrupted load is left running until the
// process ends, which the caller makes it do without unwinding.
LoadEnd loadInBackground(Engine& engine, const std::vector<OpenedDat>& set, const LinkFolder& links,
                         std::vector<std::string>& failure) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<std::vector<std::string>> failure;
        std::atomic<bool> stop{false};
    };
    // Shared with a thread that may outlive this call.
    auto* state = new State();
    links.path();  // made here, so an interrupted load's remove() races nothing
    std::thread loader;
    {
        const SignalsBlocked blocked;  // Ctrl-C stays with the main thread
        loader = std::thread([state, &engine, &set, &links] {
            std::optional<std::vector<std::string>> f;
            try {
                f = engine.load(set, links, &state->stop);
            } catch (const std::bad_alloc&) {
                f = std::vector<std::string>{"The DAT files cannot be loaded: out of memory."};
            }
            std::lock_guard<std::mutex> lock(state->m);
            state->failure = std::move(f);
            state->done = true;
            state->cv.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(state->m);
    while (!state->done && !stopRequested()) {
        state->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (!state->done) {
        state->stop = true;
        lock.unlock();
        loader.detach();
        return LoadEnd::Interrupted;
    }
    lock.unlock();
    loader.join();
    const bool failed = state->failure.has_value();
    if (failed) {
        failure = std::move(*state->failure);
    }
    delete state;
    if (stopRequested()) {
        return LoadEnd::Interrupted;
    }
    return failed ? LoadEnd::Failed : LoadEnd::Loaded;
}

// The held folder a DOS name stands for, found beneath its drive; the message when there is none.
std::variant<host::Fd, std::string> heldFolder(const std::string& dosName) {
    const dos::Resolved r = dos::resolve(dosName);
    if (r.status != dos::Lookup::Found) {
        return host::lookupMessage(
            r.status == dos::Lookup::NotFound ? dos::Lookup::NoPath : r.status, dosName, r.drive);
    }
    const auto rel = beneathRoot(r);
    const host::Fd root = host::rootFolderOf(r);
    host::Fd folder =
        rel && root ? host::openBeneath(root.get(), *rel, O_RDONLY | O_DIRECTORY) : host::Fd();
    if (!folder) {
        return errno == ENOTDIR ? host::shortName(dosName) + " is not a folder."
                                : "The folder " + host::shortName(dosName) +
                                      " lies outside its drive or cannot be opened.";
    }
    return folder;
}

// SCANPM /LOADTEST=DIR: the DAT set as it will be once the DATs of DIR are in place, loaded
// and compiled, and nothing scanned.
int loadTest(const Options& o, const std::vector<std::string>& args) {
    const auto fail = [&](const std::vector<std::string>& lines) {
        for (const auto& l : lines) {
            say(l);
        }
        if (o.report) {
            writeLoadTestReport(*o.report, lines);
        }
        return kExitRefused;
    };
    std::vector<std::string> notLoaded = {"DAT SET NOT LOADED"};
    const fs::path own = ownFolder();
    recoverDats(own, true);
    auto staged = heldFolder(*o.loadTest);
    if (auto* problem = std::get_if<std::string>(&staged)) {
        notLoaded.push_back("The folder of the new DAT set cannot be used: " + *problem);
        return fail(notLoaded);
    }
    if (auto error = initEngineLibrary()) {
        notLoaded.push_back(*error);
        return fail(notLoaded);
    }
    const host::Fd ownHeld(::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const TakenSet taken = takeSet(ownHeld.get(), std::get<host::Fd>(staged).get(),
                                   dos::activeSettings().datSizeLimit);
    if (stopRequested()) {
        refuse("Interrupted by Ctrl-Break while the DAT files were loaded.", args, o.report, false,
               true);
        endNow(kExitInterrupted);
    }
    if (!taken.failure.empty()) {
        notLoaded.insert(notLoaded.end(), taken.failure.begin(), taken.failure.end());
        return fail(notLoaded);
    }
    // Left to the end of the process (see loadInBackground), where the process can reach it.
    static Engine* engine = nullptr;
    engine = new Engine();
    LinkFolder links;
    std::vector<std::string> failure;
    switch (loadInBackground(*engine, taken.dats, links, failure)) {
        case LoadEnd::Interrupted:
            links.remove();
            refuse("Interrupted by Ctrl-Break while the DAT files were loaded.", args, o.report,
                   false, true);
            endNow(kExitInterrupted);
        case LoadEnd::Failed:
            delete engine;  // the load has ended: nothing uses it any more
            notLoaded.insert(notLoaded.end(), failure.begin(), failure.end());
            return fail(notLoaded);
        case LoadEnd::Loaded:
            break;
    }
    if (auto refused = ownProgramsRefusal(*engine, ownHeld.get())) {
        delete engine;
        notLoaded.insert(notLoaded.end(), refused->begin(), refused->end());
        return fail(notLoaded);
    }
    const std::vector<std::string> loaded = {"DAT SET LOADED",
                                             "SIGNATURES " + std::to_string(engine->signatures())};
    for (const auto& l : loaded) {
        say(l);
    }
    const bool written = !o.report || writeLoadTestReport(*o.report, loaded);
    delete engine;
    return written ? kExitClean : kExitRefused;
}

enum class EngineKind { Local, Resident, Daemons };

// Files in flight on one daemon over TCP, and the most scan threads of a scan on daemons.
constexpr unsigned kFilesPerTcpDaemon = 16;
constexpr unsigned kMostThreads = 128;
// The largest DAT set SCANPM loads itself to scan while the resident daemons load theirs.
constexpr std::uint64_t kLoadWhileDaemonsLoad = 8ull << 20;

// The engine of the setting ENGINE; by default the resident one where clamd is installed.
std::variant<EngineKind, std::string> engineChoice() {
    const std::string& e = dos::activeSettings().engine;
    const bool haveClamd = findClamd().has_value();
    if (e == "local" || (e.empty() && !haveClamd)) {
        return EngineKind::Local;
    }
    if (e == "resident" || e.empty()) {
        if (!haveClamd) {
            return std::string(
                "The resident engine needs clamd, which is not installed here (ENGINE=resident); "
                "install clamav-daemon, or set ENGINE=local.");
        }
        return EngineKind::Resident;
    }
    return EngineKind::Daemons;
}

// How the daemons served: each one's share of the files when there are several, and each that
// failed during the scan.
std::vector<std::string> daemonLines(const DaemonPool& pool, const ScanCounts& counts,
                                     bool resident) {
    std::vector<std::string> lines;
    unsigned long total = 0;
    for (const auto& d : pool.daemons()) {
        total += d.files;
    }
    const size_t count = pool.daemons().size();
    for (size_t i = 0; i < count; ++i) {
        const auto& d = pool.daemons()[i];
        const std::string name = !resident ? "clamd " + d.address.label()
                                 : count > 1
                                     ? "The resident engine's clamd " + std::to_string(i + 1)
                                     : "The resident engine (clamd)";
        // The resident daemons' shares are the scheduler's business, not the user's.
        if (count > 1 && !resident) {
            const unsigned long share = total == 0 ? 0 : (d.files * 100 + total / 2) / total;
            lines.push_back("  " + name + ": " + plural(d.files, "file") + " (" +
                            std::to_string(share) + "%)");
        }
        if (d.failedDuringScan && !counts.interrupted) {
            lines.push_back(name + " failed during the scan (" + d.failure + ")" +
                            (count > 1 ? "; its files went to the others." : "."));
        }
    }
    return lines;
}

// A scan that cannot be made: shown, and written to the report the line names.
struct Refuser {
    const std::vector<std::string>& args;
    const Options& o;

    int operator()(const std::string& message) const {
        return refuse(message, args, o.report, o.append);
    }
    // Ctrl-C while the DAT files were loaded. The loader may still be using what it was given,
    // so the process ends here, without unwinding.
    [[noreturn]] void loadInterrupted() const {
        refuse("Interrupted by Ctrl-Break while the DAT files were loaded.", args, o.report,
               o.append);
        endNow(kExitInterrupted);
    }
};

// Lines of a failure as one message.
std::string joined(const std::vector<std::string>& lines) {
    std::string message;
    for (const auto& line : lines) {
        message += (message.empty() ? "" : " ") + line;
    }
    return message;
}

// The refusals of a command line before any setting is read: a usage error, and a report or
// /MOVE folder that names a device. A report on NUL is dropped, as DOS keeps nothing there.
std::optional<int> refuseEarly(Options& o, const std::vector<std::string>& args) {
    if (o.report && dos::deviceOf(*o.report) == dos::Device::Nul) {
        o.report.reset();
    } else if (o.report && dos::deviceOf(*o.report) != dos::Device::None) {
        return refuse(
            "The report cannot be written to the device " + dos::deviceName(*o.report) + ".", args,
            std::nullopt, false, o.loadTest.has_value());
    }
    if (o.move && dos::deviceOf(*o.move) != dos::Device::None) {
        return refuse("Infected files cannot be moved to the device " + dos::deviceName(*o.move) +
                          ": /MOVE needs a folder.",
                      args, o.report, o.append);
    }
    return std::nullopt;
}

int usageError(UsageError& error, const std::vector<std::string>& args) {
    if (error.report) {
        try {
            dos::useSettings(dos::loadSettings());
        } catch (const dos::SettingsError&) {
            error.report.reset();
        }
    }
    refuse(error.message, args, error.report, error.append, error.loadTest);
    screenWrite(usageText());
    return kExitRefused;
}

// What to scan: a folder or a file, with a wildcard for the names in it if one is given, found
// beneath its drive; `startSt` is the folder the scan starts in (for a single file, the folder
// holding it). A start that leads out of the drive is refused: the message.
std::optional<std::string> planStart(ScanPlan& plan, struct stat& startSt) {
    const Options& o = plan.options;
    std::string target = *o.path;
    const size_t sep = target.find_last_of("\\/:");
    const std::string last = sep == std::string::npos ? target : target.substr(sep + 1);
    if (dos::hasWildcards(last)) {
        plan.tree.pattern = last;
        target = target.substr(0, target.size() - last.size());
        if (target.empty()) {
            target = ".";
        }
    }
    const dos::Resolved start = dos::resolve(target);
    if (auto problem = lookupProblem(start, *o.path)) {
        return problem;
    }
    const auto startRel = beneathRoot(start);
    // The scan's drive is held by the run's step for as long as the scan lasts.
    host::DriveStep* step = host::DriveStep::current();
    const int drive = step != nullptr && start.drive != 0 ? step->folder(start.drive) : -1;
    if (!startRel || drive < 0) {
        return host::lookupMessage(dos::Lookup::NoPath, *o.path);
    }
    host::Fd at = host::openBeneath(drive, *startRel, O_PATH);
    if (at && ::fstat(at.get(), &startSt) == 0 && !S_ISDIR(startSt.st_mode)) {
        at = host::openBeneath(drive, startRel->parent_path(), O_PATH | O_DIRECTORY);
        if (at && ::fstat(at.get(), &startSt) != 0) {
            at.reset();
        }
    }
    if (!at) {
        return host::lookupMessage(dos::Lookup::NoPath, *o.path);
    }
    plan.start = *startRel;
    plan.startDos =
        dos::toDosPath(start.path, start.drive).value_or(dos::upper(host::shortName(*o.path)));
    plan.drive = start.drive;
    plan.tree.drive = drive;
    plan.tree.driveHost = hostPathOf(drive);
    plan.tree.sub = o.sub;
    plan.tree.all = o.all;
    plan.tree.allOle = o.allOle;
    return std::nullopt;
}

// The folder of /MOVE, held, and left out of the scan; the message when it cannot be used.
std::variant<std::unique_ptr<MoveFolder>, std::string> planMove(ScanPlan& plan,
                                                                const struct stat& startSt) {
    const std::string& name = *plan.options.move;
    auto folder = openMoveFolder(name);
    if (auto* error = std::get_if<std::string>(&folder)) {
        return *error;
    }
    auto moveInto = std::make_unique<MoveFolder>(std::move(std::get<host::Fd>(folder)));
    // Moving into the very folder being scanned would only rename its files in place.
    if (moveInto->dev() == startSt.st_dev && moveInto->ino() == startSt.st_ino) {
        return "The folder " + host::shortName(name) +
               " is the folder being scanned: infected files cannot be moved into it.";
    }
    plan.tree.excluded.insert({moveInto->dev(), moveInto->ino()});
    const fs::path moveHost = hostPathOf(moveInto->fd());
    plan.moveDos = dos::toDosPath(moveHost).value_or(dos::upper(host::shortName(name)));
    plan.moveInto = moveInto.get();
    return moveInto;
}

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

// The engine inside SCANPM, with the DAT set of the scanner's folder loaded.
EngineOrRefusal localEngine(const Options& o, const fs::path& own, int ownHeld,
                            const Refuser& refused) {
    // Kept to the end of the process if the load is interrupted: the loader may still use it.
    static TakenSet taken;
    taken = takeSet(ownHeld, -1, dos::activeSettings().datSizeLimit);
    if (stopRequested()) {
        refused.loadInterrupted();
    }
    if (!taken.failure.empty()) {
        return taken.failure.front();
    }
    const auto& datFiles = taken.dats;
    // Left to the end of the process if the load is interrupted: the loader may still use it.
    auto* engine = new Engine();
    auto links = std::make_unique<LinkFolder>();
    std::vector<std::string> failure;
    switch (loadInBackground(*engine, datFiles, *links, failure)) {
        case LoadEnd::Interrupted:
            links->remove();
            refused.loadInterrupted();
        case LoadEnd::Failed:
            if (datFiles.empty()) {
                failure = {"No DAT files (*.DAT) were found in the scanner's folder " +
                           own.string() + ": there are no virus signatures to scan with."};
            }
            delete engine;  // the load has ended: nothing uses it any more
            return failure.front();
        case LoadEnd::Loaded:
            break;
    }
    ScanEngine e;
    e.work = std::move(links);
    e.local.reset(engine);
    e.scanner = std::make_unique<LocalScanner>(*engine, o);
    e.header = {std::string("Engine: local (libclamav ") + cl_retver() + ")"};
    if (taken.header) {
        e.header.push_back(*taken.header);
    }
    for (auto& line : datSetLines(engine->dats(), engine->signatures())) {
        e.header.push_back(std::move(line));
    }
    e.scansWith = plural(engine->dats().size(), "DAT file") + " (" +
                  plural(engine->signatures(), "signature") + ")";
    return e;
}

// Why the resident engine did not load the set: clamd's log seldom names the DAT, so the set is
// loaded here to say which one fails, in the same words as the local engine.
std::string residentFailure(const ResidentRequest& request, const std::vector<std::string>& failure,
                            const Refuser& refused) {
    static std::variant<std::vector<OpenedDat>, std::vector<std::string>> opened;
    opened = openDats(request.set, request.sizeLimit, nullptr);
    if (auto* lines = std::get_if<std::vector<std::string>>(&opened)) {
        return lines->front();
    }
    auto* probe = new Engine();  // kept if the load is interrupted, as any load
    LinkFolder links;
    std::vector<std::string> why;
    const LoadEnd end =
        loadInBackground(*probe, std::get<std::vector<OpenedDat>>(opened), links, why);
    if (end == LoadEnd::Interrupted) {
        links.remove();
        refused.loadInterrupted();
    }
    delete probe;  // the load has ended: nothing uses it any more
    return end == LoadEnd::Failed ? why.front() : joined(failure);
}

// The bytes of the DAT set's files.
std::uint64_t setBytes(const std::vector<DatSource>& set) {
    std::uint64_t bytes = 0;
    for (const auto& d : set) {
        struct stat st {};
        if (::fstatat(d.folder, d.name.c_str(), &st, 0) == 0 && st.st_size > 0) {
            bytes += static_cast<std::uint64_t>(st.st_size);
        }
    }
    return bytes;
}

// `text` cut at spaces into lines of at most `width` columns, each after `indent`.
std::vector<std::string> wrapped(const std::string& text, const std::string& indent, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
            lines.push_back(indent + line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) {
        lines.push_back(indent + line);
    }
    return lines;
}

// The local engine in place of the resident one that cannot serve this scan (its folder is not
// the user's own or cannot be made, the temporary folder is full or read-only, clamd does not
// start): the header says so, and why. A DAT that cannot be loaded stops the scan here as there.
void sayInstead(ScanEngine& e, const std::string& why) {
    e.header.front() += ", as the resident engine cannot start:";
    const auto reason = wrapped(printable(why), "  ", 78);
    e.header.insert(e.header.begin() + 1, reason.begin(), reason.end());
    // The screen says so too, before the scan.
    e.notice = {"The resident engine cannot start, so the local engine scans:"};
    e.notice.insert(e.notice.end(), reason.begin(), reason.end());
}

// The local engine, loaded here, in place of the resident one, as above.
EngineOrRefusal localInstead(const Options& o, const fs::path& own, int ownHeld,
                             const Refuser& refused, const std::string& why) {
    auto local = localEngine(o, own, ownHeld, refused);
    if (auto* e = std::get_if<ScanEngine>(&local)) {
        sayInstead(*e, why);
    }
    return local;
}

// The resident engine, started for this scan or already loaded with the set; it sets the scan's
// threads: each daemon is kept one file ahead of its threads. Where the resident engine was not
// asked for by name and cannot start, the local engine scans.
EngineOrRefusal residentEngine(const Options& o, const fs::path& own, int ownHeld,
                               unsigned& threads, const Refuser& refused) {
    const bool chosen = dos::activeSettings().engine == "resident";
    // The daemons read the DATs by name: the set is held still, under the shared set lock, until
    // they have loaded it. A set that only the journal of an unfinished swap gives is loaded here.
    const dos::datset::SetLock lock(ownHeld, false, [] { return stopRequested(); });
    if (stopRequested()) {
        refused.loadInterrupted();
    }
    if (dos::datset::unfinishedView(ownHeld).set != dos::datset::View::Set::Installed) {
        return localEngine(o, own, ownHeld, refused);
    }
    ResidentRequest request;
    request.scannerFolder = own;
    request.set = datSet(ownHeld, -1);
    request.sizeLimit = dos::activeSettings().datSizeLimit;
    request.unzip = o.unzip;
    request.analyze = o.analyze;
    request.rptCor = o.rptCor;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const ResidentShape shape =
        residentShape(threads, dos::activeSettings().engineDaemons, setBytes(request.set),
                      pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * pageSize : 0);
    request.daemons = shape.daemons;
    request.threads = shape.threadsEach;
    request.idleSeconds = dos::activeSettings().engineIdleTimeout;
    request.clamd = *findClamd();
    // A small set loads in SCANPM about as fast as the scan could begin on a daemon: the scan
    // begins on SCANPM's own engine and the daemons join it as they become ready. A large set
    // is loaded once, by the daemon.
    request.waitForFirst = setBytes(request.set) > kLoadWhileDaemonsLoad;
    auto used = useResident(request, [] { return stopRequested(); });
    if (auto* failure = std::get_if<std::vector<std::string>>(&used)) {
        if (stopRequested()) {
            refused.loadInterrupted();
        }
        if (!chosen) {
            return localInstead(o, own, ownHeld, refused, joined(*failure));
        }
        return residentFailure(request, *failure, refused);
    }
    ScanEngine e;
    std::unique_ptr<LocalScanner> local;
    if (auto& loading = std::get<ResidentEngine>(used); loading.addresses.empty()) {
        auto loaded = localEngine(o, own, ownHeld, refused);
        if (auto* error = std::get_if<std::string>(&loaded)) {
            if (loading.started) {
                abandonResident(loading);  // its daemons could not load the set either
            }
            return *error;
        }
        if (loading.started) {
            // An engine that has ended already, before any daemon was ready (clamd does not
            // start), is no resident engine for this scan: the local engine scans in its place,
            // as where it cannot start at all.
            if (auto why = residentStartFailure(loading, request)) {
                if (!chosen) {
                    sayInstead(std::get<ScanEngine>(loaded), joined(*why));
                    return loaded;
                }
                return joined(*why);
            }
            shareResident(loading);
        }
        // The engine's private folder stays as long as the engine scans.
        e.work = std::move(std::get<ScanEngine>(loaded).work);
        e.local = std::move(std::get<ScanEngine>(loaded).local);
        local = std::make_unique<LocalScanner>(*e.local, o);
    }
    e.resident = std::move(std::get<ResidentEngine>(used));
    // Its daemons load SCANPM's own set: a file of random bytes called clean shows that the set
    // and the daemon agree; the daemons still loading join the scan once they are ready.
    e.pool = std::make_unique<DaemonPool>(e.resident->addresses, shape.threadsEach + 1,
                                          Proof::Clean, dos::activeSettings().engineTimeout);
    if (!e.resident->addresses.empty()) {
        if (auto failure = e.pool->start(&stopFlag())) {
            if (!chosen && !stopRequested()) {
                return localInstead(o, own, ownHeld, refused, failure->front());
            }
            return failure->front();
        }
    }
    threads = std::min(
        std::max(local ? threads : 0u,
                 e.pool->capacity() +
                     (shape.threadsEach + 1) * static_cast<unsigned>(e.resident->pending.size())),
        kMostThreads);
    // Kept within the screen's width: the daemon's version (which names the database of a signed
    // set) on a line of its own.
    const size_t ready = e.resident->addresses.size();
    const size_t all = ready + e.resident->loading;
    e.header = {
        std::string("Engine: resident clamd, ") +
            (e.resident->started ? "started for this scan" : "already loaded") + ", " +
            (ready == all ? plural(all, "daemon")
                          : std::to_string(ready) + " of " + plural(all, "daemon") + " ready"),
        local ? std::string("  libclamav ") + cl_retver() +
                    " in SCANPM scans until the daemons are ready"
              : "  " + e.pool->daemons().front().version};
    if (local) {
        e.scanner = std::make_unique<LoadingScanner>(*local, *e.pool, kDaemonMaxFileSize);
        e.localScanner = std::move(local);
    } else {
        e.scanner = std::make_unique<DaemonScanner>(*e.pool, kDaemonMaxFileSize);
    }
    e.pool->admitWhenReady(e.resident->pending, residentDaemonEnded);
    for (auto& line : datSetLines(e.resident->dats, e.resident->signatures())) {
        e.header.push_back(std::move(line));
    }
    e.scansWith = plural(e.resident->dats.size(), "DAT file") + " (" +
                  plural(e.resident->signatures(), "signature") + ") on the resident engine";
    return e;
}

// The daemons of the setting ENGINE, with their own signatures; they set the scan's threads.
EngineOrRefusal daemonEngine(const Options& o, unsigned& threads) {
    auto list = parseDaemonList(dos::activeSettings().engine);
    if (auto* error = std::get_if<std::string>(&list)) {
        return "The setting ENGINE: " + *error + ".";
    }
    auto& daemons = std::get<std::vector<DaemonAddress>>(list);
    const bool tcp = daemons.front().tcp;
    ScanEngine e;
    e.pool =
        std::make_unique<DaemonPool>(std::move(daemons), tcp ? kFilesPerTcpDaemon : threads,
                                     Proof::CleanAndSample, dos::activeSettings().engineTimeout);
    if (auto failure = e.pool->start(&stopFlag())) {
        return joined(*failure);
    }
    threads = std::min(e.pool->capacity(), kMostThreads);
    e.scanner = std::make_unique<DaemonScanner>(*e.pool, kDaemonMaxFileSize);
    // Kept within the screen's width, as every header line.
    e.header = {"Engine: " + plural(e.pool->daemons().size(), "clamd daemon") +
                (e.pool->daemons().size() == 1 ? " with its own" : " with their own") +
                " signatures, not SCANPM's DAT files"};
    for (const auto& d : e.pool->daemons()) {
        e.header.push_back("  " + d.address.label() + "  " +
                           (d.failure.empty() ? d.version : "not used: " + d.failure));
    }
    std::string notHonoured;
    for (const auto& [given, name] :
         {std::pair{o.unzip, "/UNZIP"}, {o.analyze, "/ANALYZE"}, {o.rptCor, "/RPTCOR"}}) {
        if (given) {
            notHonoured += std::string(" ") + name;
        }
    }
    if (!notHonoured.empty()) {
        e.header.push_back("Not honoured (each daemon's own settings decide):" + notHonoured);
    }
    e.header.push_back("Files above " + std::to_string(kDaemonMaxFileSize >> 20) +
                       " MB are reported as not scanned.");
    e.scansWith = plural(e.pool->daemons().size(), "clamd daemon");
    return e;
}

// The engine of the setting ENGINE, ready to scan; the scan's threads are set to suit it.
EngineOrRefusal openEngine(ScanPlan& plan, const Refuser& refused) {
    const Options& o = plan.options;
    if (auto error = initEngineLibrary()) {
        return *error;
    }
    const auto choice = engineChoice();
    if (auto* error = std::get_if<std::string>(&choice)) {
        return *error;
    }
    const EngineKind kind = std::get<EngineKind>(choice);
    const fs::path own = ownFolder();
    plan.threads = threadCount();
    if (kind != EngineKind::Daemons) {
        recoverDats(own, false);
    }
    const host::Fd ownHeld(::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    switch (kind) {
        case EngineKind::Local:
            return localEngine(o, own, ownHeld.get(), refused);
        case EngineKind::Resident:
            return residentEngine(o, own, ownHeld.get(), plan.threads, refused);
        case EngineKind::Daemons:
            break;
    }
    return daemonEngine(o, plan.threads);
}

// The report of a scan, opened, its file left out of the scan, and its header written.
std::variant<std::unique_ptr<Report>, std::string> openReport(ScanPlan& plan,
                                                              const ScanEngine& engine) {
    auto opened = Report::open(*plan.options.report, plan.options.append);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    auto report = std::move(std::get<std::unique_ptr<Report>>(opened));
    plan.report = report.get();
    struct stat st {};
    if (::fstat(report->fd(), &st) == 0) {
        plan.tree.excluded.insert({st.st_dev, st.st_ino});
    }
    std::vector<std::string> header = {"SCANPM virus scan report, " + now(),
                                       "Command line: " + plan.commandLine};
    header.insert(header.end(), engine.header.begin(), engine.header.end());
    header.emplace_back();
    writeLines(*report, header);
    return report;
}

// The summary, in the report and on the screen; the exit status.
int summarise(const ScanPlan& plan, const ScanCounts& counts, const ScanEngine& engine) {
    std::vector<std::string> engineLines;
    if (engine.pool) {
        engineLines = daemonLines(*engine.pool, counts, engine.resident.has_value());
    }
    const auto summary = summaryLines(
        counts,
        host::lookupMessage(
            dos::Lookup::NotFound,
            plan.startDos + (plan.startDos.ends_with('\\') ? "" : "\\") + plan.tree.pattern),
        engineLines);
    bool reportFailed = false;
    if (plan.report != nullptr) {
        plan.report->line("");
        writeLines(*plan.report, summary);
        plan.report->line("");
        reportFailed = !plan.report->finish();
    }
    say("");
    for (const auto& line : summary) {
        say(line);
    }
    if (reportFailed) {
        say("SCANPM: the report " + host::shortName(*plan.options.report) +
            " could not be written in full.");
    }
    return counts.interrupted ? kExitInterrupted : counts.infected != 0 ? kExitFound : kExitClean;
}

// The scan of a path: what to scan, where infected files go, the engine and the report, then the
// scan and its summary.
int scan(ScanPlan& plan, const std::vector<std::string>& args) {
    const Options& o = plan.options;
    const Refuser refused{args, o};
    struct stat startSt {};
    if (auto problem = planStart(plan, startSt)) {
        return refused(*problem);
    }
    std::unique_ptr<MoveFolder> moveInto;
    if (o.move) {
        auto folder = planMove(plan, startSt);
        if (auto* error = std::get_if<std::string>(&folder)) {
            return refused(*error);
        }
        moveInto = std::move(std::get<std::unique_ptr<MoveFolder>>(folder));
    }
    auto opened = openEngine(plan, refused);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return refused(*error);
    }
    ScanEngine& engine = std::get<ScanEngine>(opened);
    if (stopRequested()) {
        return refused("Interrupted by Ctrl-Break before the scan began.");
    }
    plan.commandLine = commandLineText(args);
    std::unique_ptr<Report> report;
    if (o.report) {
        auto file = openReport(plan, engine);
        if (auto* error = std::get_if<std::string>(&file)) {
            return refuse(*error, args);
        }
        report = std::move(std::get<std::unique_ptr<Report>>(file));
    }
    for (const auto& line : engine.notice) {
        say(line);
    }
    say("SCANPM scanning " + host::shortName(plan.startDos) +
        (plan.tree.pattern.empty() || plan.startDos.ends_with('\\') ? "" : "\\") +
        plan.tree.pattern + " with " + engine.scansWith);

    bool workersLeft = false;
    g_scanBegun = true;
    const ScanCounts counts = runScan(plan, *engine.scanner, workersLeft);
    if (engine.pool) {
        engine.pool->endJoining();
    }
    if (engine.resident) {
        markResidentUsed(*engine.resident);
    }
    const int status = summarise(plan, counts, engine);
    if (workersLeft) {
        // A thread is still inside the engine on a large file: end without waiting for it. Its
        // private folder goes first (what the thread writes there meanwhile fails, and is lost
        // with it).
        if (engine.work) {
            engine.work->remove();
        }
        endNow(status);
    }
    return status;
}

int run(const std::vector<std::string>& args) {
    auto parsed = parseCommandLine(args);
    if (auto* error = std::get_if<UsageError>(&parsed)) {
        return usageError(*error, args);
    }
    ScanPlan plan;
    plan.options = std::get<Options>(parsed);
    Options& o = plan.options;
    if (auto status = refuseEarly(o, args)) {
        return *status;
    }
    if (o.extList) {
        for (const auto& line : extensionListLines()) {
            say(line);
        }
        return kExitClean;
    }
    if (o.stopEngine) {
        say(stopResident(ownFolder()));
        return kExitClean;
    }

    // From here on Ctrl-C ends in "No scan was made." or in a report with its summary.
    installStopHandlers();
    // The whole run is one step: each drive it uses is opened once, and let go when it ends.
    host::DriveStep drives;
    try {
        dos::useSettings(dos::loadSettings());
    } catch (const dos::SettingsError& e) {
        return refuse(e.what(), args, std::nullopt, false, o.loadTest.has_value());
    }
    if (o.loadTest) {
        return loadTest(o, args);
    }
    return scan(plan, args);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        say("SCANPM: out of memory.");
        say(g_scanBegun ? "The scan was not completed." : "No scan was made.");
    } catch (const std::exception& e) {
        say(std::string("SCANPM: ") + e.what());
        say(g_scanBegun ? "The scan was not completed." : "No scan was made.");
    }
    return kExitRefused;
}
