// SCANPM.EXE, the virus scanner of the working folder.
//
//   SCANPM path [/SUB] [/ALL] [/UNZIP] [/ANALYZE] [/CLEAN] [/DEL] [/MOVE dir] [/RPTALL] [/RPTCOR]
//          [/RPTERR] [/APPEND] [/ALLOLE] [/VID] [/NOMEM] [/REPORT=file]
//   SCANPM /EXTLIST
//
// The path is a DOS path on the drives of the working folder's settings, read as the command
// interpreter reads them. The signatures are the DAT files in the scanner's own folder. The report
// is DOS text; it names the DAT set, lists the findings in path order and ends with a summary,
// also when the scan is stopped with Ctrl-C.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "dos/host_file.h"
#include "dos/names.h"
#include "dos/settings.h"
#include "tools/scanpm/actions.h"
#include "tools/scanpm/command_line.h"
#include "tools/scanpm/report.h"
#include "tools/scanpm/scan_run.h"
#include "tools/scanpm/signatures.h"

namespace {

namespace fs = std::filesystem;
using namespace scanpm;

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitRefused = 2;
constexpr int kExitInterrupted = 3;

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
std::variant<host::Fd, std::string> moveFolder(const std::string& dosName) {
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
        if (!rel || !host::openBeneath(host::rootFolderOf(r), *rel, O_PATH)) {
            if (!rel || errno == EXDEV) {
                return outside;
            }
        }
    }
    const auto rel = beneathRoot(r);
    const int root = host::rootFolderOf(r);
    if (!rel || root < 0) {
        return outside;
    }
    host::Fd folder = host::openBeneath(root, *rel, O_RDONLY | O_DIRECTORY);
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
std::vector<std::string> datSetLines(const Engine& engine) {
    std::vector<std::string> lines = {"DAT set: " + plural(engine.dats().size(), "file") + ", " +
                                      plural(engine.signatures(), "signature")};
    for (const auto& d : engine.dats()) {
        std::string name = d.name;
        name.resize(std::max<size_t>(name.size(), 13), ' ');
        std::string format = d.format;
        format.resize(std::max<size_t>(format.size(), 5), ' ');
        lines.push_back("  " + name + " " + format + " " + plural(d.signatures, "signature"));
    }
    return lines;
}

std::vector<std::string> summaryLines(const ScanCounts& c) {
    return {
        "Summary",
        "  Files scanned:  " + std::to_string(c.files),
        "  Infected:       " + std::to_string(c.infected),
        "  Cleaned:        " + std::to_string(c.cleaned),
        "  Deleted:        " + std::to_string(c.deleted),
        "  Moved:          " + std::to_string(c.moved),
        "  Corrupted:      " + std::to_string(c.corrupted),
        "  Errors:         " + std::to_string(c.errors),
        c.interrupted ? "Scan interrupted by Ctrl-Break before every file was scanned."
                      : "Scan complete.",
    };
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

std::string commandLineText(const std::vector<std::string>& args) {
    std::string line = "SCANPM";
    for (const auto& a : args) {
        line += " " + a;
    }
    return line;
}

// Shows why no scan is made and, when the line names a report, writes it there too.
int refuse(const std::string& message, const std::vector<std::string>& args,
           const std::optional<std::string>& report = std::nullopt, bool append = false) {
    say("SCANPM: " + message);
    say("No scan was made.");
    if (report) {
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

int run(const std::vector<std::string>& args) {
    auto parsed = parseCommandLine(args);
    if (auto* error = std::get_if<UsageError>(&parsed)) {
        if (error->report) {
            try {
                dos::useSettings(dos::loadSettings());
            } catch (const dos::SettingsError&) {
                error->report.reset();
            }
        }
        refuse(error->message, args, error->report, error->append);
        screenWrite(usageText());
        return kExitRefused;
    }
    ScanPlan plan;
    plan.options = std::get<Options>(parsed);
    const Options& o = plan.options;
    if (o.extList) {
        for (const auto& line : extensionListLines()) {
            say(line);
        }
        return kExitClean;
    }

    try {
        dos::useSettings(dos::loadSettings());
    } catch (const dos::SettingsError& e) {
        return refuse(e.what(), args);
    }

    // What to scan: a folder or a file, with a wildcard for the names in it if one is given.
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
        return refuse(*problem, args, o.report, o.append);
    }
    const auto startRel = beneathRoot(start);
    const int drive = host::rootFolderOf(start);
    if (!startRel || drive < 0) {
        return refuse(host::lookupMessage(dos::Lookup::NoPath, *o.path), args, o.report, o.append);
    }
    // The folder the scan starts in (for a single file, the folder holding it), found beneath
    // the drive: a start that leads out of the drive is refused.
    struct stat startSt {};
    {
        host::Fd at = host::openBeneath(drive, *startRel, O_PATH);
        if (at && ::fstat(at.get(), &startSt) == 0 && !S_ISDIR(startSt.st_mode)) {
            at = host::openBeneath(drive, startRel->parent_path(), O_PATH | O_DIRECTORY);
            if (at && ::fstat(at.get(), &startSt) != 0) {
                at.reset();
            }
        }
        if (!at) {
            return refuse(host::lookupMessage(dos::Lookup::NoPath, *o.path), args, o.report,
                          o.append);
        }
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

    std::unique_ptr<MoveFolder> moveInto;
    if (o.move) {
        auto folder = moveFolder(*o.move);
        if (auto* error = std::get_if<std::string>(&folder)) {
            return refuse(*error, args, o.report, o.append);
        }
        moveInto = std::make_unique<MoveFolder>(std::move(std::get<host::Fd>(folder)));
        // Moving into the very folder being scanned would only rename its files in place.
        if (moveInto->dev() == startSt.st_dev && moveInto->ino() == startSt.st_ino) {
            return refuse("The folder " + host::shortName(*o.move) +
                              " is the folder being scanned: infected files cannot be moved "
                              "into it.",
                          args, o.report, o.append);
        }
        plan.tree.excluded.insert({moveInto->dev(), moveInto->ino()});
        const fs::path moveHost = hostPathOf(moveInto->fd());
        plan.moveDos = dos::toDosPath(moveHost).value_or(dos::upper(host::shortName(*o.move)));
        plan.moveInto = moveInto.get();
    }

    if (auto error = initEngineLibrary()) {
        return refuse(*error, args, o.report, o.append);
    }
    Engine engine;
    // From here on Ctrl-C ends in a report with its summary.
    installStopHandlers();
    if (auto error = engine.loadFolder(ownFolder())) {
        if (stopRequested()) {
            return refuse("Interrupted by Ctrl-Break while the DAT files were loaded.", args,
                          o.report, o.append);
        }
        return refuse(*error, args, o.report, o.append);
    }

    std::unique_ptr<Report> report;
    if (o.report) {
        auto opened = Report::open(*o.report, o.append);
        if (auto* error = std::get_if<std::string>(&opened)) {
            return refuse(*error, args);
        }
        report = std::move(std::get<std::unique_ptr<Report>>(opened));
        plan.report = report.get();
        struct stat st {};
        if (::fstat(report->fd(), &st) == 0) {
            plan.tree.excluded.insert({st.st_dev, st.st_ino});
        }
    }
    plan.commandLine = commandLineText(args);
    plan.threads = threadCount();

    if (plan.report != nullptr) {
        std::vector<std::string> header = {"SCANPM virus scan report, " + now(),
                                           "Command line: " + plan.commandLine};
        for (auto& line : datSetLines(engine)) {
            header.push_back(std::move(line));
        }
        header.emplace_back();
        writeLines(*plan.report, header);
    }
    say("SCANPM scanning " + plan.startDos + (plan.tree.pattern.empty() ? "" : "\\") +
        plan.tree.pattern + " with " + plural(engine.dats().size(), "DAT file") + " (" +
        plural(engine.signatures(), "signature") + ")");

    bool workersLeft = false;
    const ScanCounts counts = runScan(plan, engine, workersLeft);

    const auto summary = summaryLines(counts);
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
        say("SCANPM: the report " + *o.report + " could not be written in full.");
    }
    const int status = counts.interrupted     ? kExitInterrupted
                       : counts.infected != 0 ? kExitFound
                                              : kExitClean;
    if (workersLeft) {
        // A thread is still inside the engine on a large file: end without waiting for it.
        std::fflush(stdout);
        ::_exit(status);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const std::exception& e) {
        say(std::string("SCANPM: ") + e.what());
    }
    return kExitRefused;
}
