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
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dos/names.h"
#include "dos/settings.h"
#include "host/beneath.h"
#include "host/dat_set.h"
#include "host/drives.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "tools/scanpm/actions.h"
#include "tools/scanpm/command_line.h"
#include "tools/scanpm/daemon.h"
#include "tools/scanpm/engine_choice.h"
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

void writeLines(Report& report, const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
        report.line(l);
    }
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

// What a load test found: the set loaded (the signature count), or why not.
struct LoadVerdict {
    LoadEnd end = LoadEnd::Failed;
    unsigned long signatures = 0;
    std::vector<std::string> lines;  // why it was not loaded
};

// The set loaded, compiled and tried on the working folder's programs in a process of its own,
// which tells its verdict through a pipe and ends without freeing the engine. A process with one
// thread reads the DATs several times faster than one in which another thread runs (each read
// of the C library then takes a lock), and Ctrl-C ends the child at once while this process
// writes the report as for any refusal.
// The child's part: the verdict written to `out`, and the process ended.
[[noreturn]] void proveHere(const std::vector<OpenedDat>& dats, const LinkFolder& links,
                            int ownHeld, int out) {
    ::signal(SIGINT, SIG_IGN);  // Ctrl-C is the parent's to answer
    std::string said;
    try {
        const std::atomic<bool> never{false};
        Engine engine;
        auto failure = engine.load(dats, links, &never);
        if (!failure) {
            failure = ownProgramsRefusal(engine, ownHeld);
        }
        if (failure) {
            said = "F\n";
            for (const auto& l : *failure) {
                said += l + "\n";
            }
        } else {
            said = "L\n" + std::to_string(engine.signatures()) + "\n";
        }
        (void)host::writeAll(out, said.data(), said.size());
    } catch (const std::bad_alloc&) {
        static constexpr char kOutOfMemory[] =
            "F\nThe DAT files cannot be loaded: out of memory.\n";
        (void)host::writeAll(out, kOutOfMemory, sizeof kOutOfMemory - 1);
    }
    ::_exit(0);  // the engine is not freed: the process ends
}

// The verdict as the child wrote it (`said`), the child having ended with `status`.
LoadVerdict verdictOf(const std::string& said, int status) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < said.size();) {
        const size_t end = std::min(said.find('\n', at), said.size());
        lines.push_back(said.substr(at, end - at));
        at = end + 1;
    }
    LoadVerdict verdict;
    if (lines.size() >= 2 && lines.front() == "L") {
        verdict.end = LoadEnd::Loaded;
        verdict.signatures = std::stoul(lines[1]);
    } else if (!lines.empty() && lines.front() == "F") {
        verdict.lines.assign(lines.begin() + 1, lines.end());
    } else {
        verdict.lines = {WIFSIGNALED(status)
                             ? "The DAT set could not be tried: its load ended with signal " +
                                   std::to_string(WTERMSIG(status)) + "."
                             : "The DAT set could not be tried: its load ended without a word."};
    }
    return verdict;
}

// The set loaded, compiled and tried on the working folder's programs in a process of its own,
// which tells its verdict through a pipe and ends without freeing the engine. A process with one
// thread reads the DATs several times faster than one in which another thread runs (each read
// of the C library then takes a lock), and Ctrl-C ends the child at once while this process
// writes the report as for any refusal.
LoadVerdict proveInChild(const std::vector<OpenedDat>& dats, const LinkFolder& links, int ownHeld) {
    links.path();  // made here, and removed here
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {LoadEnd::Failed,
                0,
                {std::string("The DAT set cannot be tried: ") + std::strerror(errno) + "."}};
    }
    host::Fd readEnd(fds[0]), writeEnd(fds[1]);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        return {LoadEnd::Failed,
                0,
                {std::string("The DAT set cannot be tried: ") + std::strerror(errno) + "."}};
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        proveHere(dats, links, ownHeld, writeEnd.get());
    }
    writeEnd.reset();
    std::string said;
    while (true) {
        if (stopRequested()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return {LoadEnd::Interrupted, 0, {}};
        }
        pollfd p{readEnd.get(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n > 0) {
            said.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return verdictOf(said, status);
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
    LinkFolder links;
    const LoadVerdict proof = proveInChild(taken.dats, links, ownHeld.get());
    if (proof.end == LoadEnd::Interrupted || stopRequested()) {
        links.remove();
        refuse("Interrupted by Ctrl-Break while the DAT files were loaded.", args, o.report, false,
               true);
        return kExitInterrupted;
    }
    if (proof.end != LoadEnd::Loaded) {
        notLoaded.insert(notLoaded.end(), proof.lines.begin(), proof.lines.end());
        return fail(notLoaded);
    }
    const std::vector<std::string> loaded = {"DAT SET LOADED",
                                             "SIGNATURES " + std::to_string(proof.signatures)};
    for (const auto& l : loaded) {
        say(l);
    }
    const bool written = !o.report || writeLoadTestReport(*o.report, loaded);
    return written ? kExitClean : kExitRefused;
}

// A scan that cannot be made: shown, and written to the report the line names.
struct Refuser final : LoadInterruption {
    Refuser(const std::vector<std::string>& a, const Options& opts) : args(a), o(opts) {}
    const std::vector<std::string>& args;
    const Options& o;

    int operator()(const std::string& message) const {
        return refuse(message, args, o.report, o.append);
    }
    // Ctrl-C while the DAT files were loaded: the engine may be in the middle of the load, so
    // the process ends here, without unwinding.
    void endInterrupted() const override {
        sayInterrupted();
        endNow(kExitInterrupted);
    }
    void sayInterrupted() const override {
        refuse("Interrupted by Ctrl-Break while the DAT files were loaded.", args, o.report,
               o.append);
        std::fflush(stdout);
    }
    int interruptedStatus() const override { return kExitInterrupted; }
};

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
std::optional<std::string> planStart(ScanPlan& plan, host::DriveStep& step, struct stat& startSt) {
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
    const int drive = start.drive != 0 ? step.folder(start.drive).valueOr(-1) : -1;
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
int scan(ScanPlan& plan, host::DriveStep& step, const std::vector<std::string>& args) {
    const Options& o = plan.options;
    const Refuser refused{args, o};
    struct stat startSt {};
    if (auto problem = planStart(plan, step, startSt)) {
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

int run(const std::vector<std::string>& args, host::Drives& drives) {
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
    host::DriveStep step(&drives);
    try {
        dos::useSettings(dos::loadSettings());
    } catch (const dos::SettingsError& e) {
        return refuse(e.what(), args, std::nullopt, false, o.loadTest.has_value());
    }
    if (o.loadTest) {
        return loadTest(o, args);
    }
    return scan(plan, step, args);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == kKeeperArgument) {
        return residentKeeperMain(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    host::Drives drives;  // the program's drive state
    try {
        return run(args, drives);
    } catch (const std::bad_alloc&) {
        say("SCANPM: out of memory.");
        say(g_scanBegun ? "The scan was not completed." : "No scan was made.");
    } catch (const std::exception& e) {
        say(std::string("SCANPM: ") + e.what());
        say(g_scanBegun ? "The scan was not completed." : "No scan was made.");
    }
    return kExitRefused;
}
