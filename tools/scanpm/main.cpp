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
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "dos/names.h"
#include "dos/settings.h"
#include "tools/scanpm/command_line.h"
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

std::string driveText(char drive) {
    return std::string(1, drive) + ":";
}

// The message for a DOS name that did not resolve, or nullopt.
std::optional<std::string> lookupProblem(const dos::Resolved& r, const std::string& name) {
    switch (r.status) {
        case dos::Lookup::Found:
            return std::nullopt;
        case dos::Lookup::NotReady:
            return "Drive " + driveText(r.drive) + " is not ready (no disk in the drive).";
        case dos::Lookup::BadDrive:
            return "Invalid drive specification: " + driveText(r.drive);
        case dos::Lookup::BadName:
            return "Invalid file name: " + name;
        case dos::Lookup::NotFound:
        case dos::Lookup::NoPath:
            break;
    }
    return "Path not found: " + name;
}

std::optional<fs::path> driveRoot(char drive) {
    const auto& folder = dos::activeSettings().drives[static_cast<size_t>(drive - 'A')];
    if (!folder) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::path root = fs::canonical(*folder, ec);
    return ec ? std::nullopt : std::optional<fs::path>(root);
}

// The folder named by /MOVE, made (with any missing parents) if it is not there. Nothing is
// made through a link that leads out of the drive.
std::variant<fs::path, std::string> moveFolder(const std::string& dosName) {
    const dos::DosPathParts parts = dos::splitDosPath(dosName);
    std::string prefix = parts.drive != 0 ? driveText(parts.drive) : std::string();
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
        const auto root = r.drive != 0 ? driveRoot(r.drive) : std::nullopt;
        if (r.status == dos::Lookup::NotFound && root) {
            std::error_code ec;
            const fs::path parent = fs::canonical(r.path.parent_path(), ec);
            if (ec || !isWithin(parent, *root) || isSystemFolder(parent)) {
                return "The folder " + dosName + " lies outside its drive.";
            }
            if (::mkdir(r.path.c_str(), 0777) != 0 && errno != EEXIST) {
                return "The folder " + dosName + " cannot be made: " + std::strerror(errno);
            }
            r = dos::resolve(step);
        }
        if (auto problem = lookupProblem(r, dosName)) {
            return *problem;
        }
    }
    std::error_code ec;
    const auto root = driveRoot(r.drive);
    const fs::path canon = fs::canonical(r.path, ec);
    if (ec || !root || !isWithin(canon, *root) || isSystemFolder(canon)) {
        return "The folder " + dosName + " lies outside its drive.";
    }
    if (!fs::is_directory(canon, ec)) {
        return dosName + " is not a folder.";
    }
    return canon;
}

// Opens the report named by /REPORT=: replaced, or appended to with /APPEND.
std::variant<std::FILE*, std::string> openReport(const std::string& dosName, bool append) {
    const dos::Resolved r = dos::resolve(dosName);
    if (r.status != dos::Lookup::Found && r.status != dos::Lookup::NotFound) {
        return "The report " + dosName + " cannot be made. " +
               lookupProblem(r, dosName).value_or("");
    }
    const auto root = driveRoot(r.drive);
    std::error_code ec;
    const fs::path parent = fs::canonical(r.path.parent_path(), ec);
    if (ec || !root || !isWithin(parent, *root)) {
        return "The report " + dosName + " lies outside its drive.";
    }
    if (r.status == dos::Lookup::Found) {
        const fs::path target = fs::canonical(r.path, ec);
        if (ec || !isWithin(target, *root)) {
            return "The report " + dosName + " lies outside its drive.";
        }
    }
    const int fd = ::open(
        r.path.c_str(),
        O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
    if (fd < 0) {
        return "The report " + dosName + " cannot be written: " + std::strerror(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return "The report " + dosName + " is not a file.";
    }
    if (!append && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return "The report " + dosName + " cannot be written: " + std::strerror(errno);
    }
    ::fcntl(fd, F_SETFL, append ? O_APPEND : 0);
    std::FILE* f = ::fdopen(fd, append ? "ab" : "wb");
    if (f == nullptr) {
        ::close(fd);
        return "The report " + dosName + " cannot be written.";
    }
    return f;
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

void writeLines(std::FILE* f, const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
        std::fputs(printable(l).c_str(), f);
        std::fputs("\r\n", f);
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
        auto file = openReport(*report, append);
        if (auto** f = std::get_if<std::FILE*>(&file)) {
            writeLines(
                *f, {"SCANPM virus scan report, " + now(), "Command line: " + commandLineText(args),
                     message, "No scan was made.", ""});
            std::fclose(*f);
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
    const auto root = driveRoot(start.drive);
    if (!root) {
        return refuse("Invalid drive specification: " + driveText(start.drive), args, o.report,
                      o.append);
    }
    std::error_code ec;
    const fs::path startCanon = fs::canonical(start.path, ec);
    if (ec || !isWithin(startCanon, *root)) {
        return refuse("Path not found: " + *o.path, args, o.report, o.append);
    }
    plan.startHost = start.path;
    plan.startDos = dos::toDosPath(start.path, start.drive)
                        .value_or(dos::toDosPath(startCanon, start.drive).value_or(*o.path));
    plan.drive = start.drive;
    plan.tree.driveRoot = *root;
    plan.tree.sub = o.sub;
    plan.tree.all = o.all;
    plan.tree.allOle = o.allOle;

    if (o.move) {
        auto folder = moveFolder(*o.move);
        if (auto* error = std::get_if<std::string>(&folder)) {
            return refuse(*error, args, o.report, o.append);
        }
        plan.moveInto = std::get<fs::path>(folder);
        struct stat st {};
        if (::stat(plan.moveInto->c_str(), &st) == 0) {
            plan.tree.excluded.insert({st.st_dev, st.st_ino});
        }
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

    if (o.report) {
        auto report = openReport(*o.report, o.append);
        if (auto* error = std::get_if<std::string>(&report)) {
            return refuse(*error, args);
        }
        plan.report = std::get<std::FILE*>(report);
        plan.reportName = *o.report;
        struct stat st {};
        if (::fstat(::fileno(plan.report), &st) == 0) {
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
        writeLines(plan.report, header);
    }
    say("SCANPM scanning " + plan.startDos + (plan.tree.pattern.empty() ? "" : "\\") +
        plan.tree.pattern + " with " + plural(engine.dats().size(), "DAT file") + " (" +
        plural(engine.signatures(), "signature") + ")");

    bool workersLeft = false;
    const ScanCounts counts = runScan(plan, engine, workersLeft);

    const auto summary = summaryLines(counts);
    bool reportFailed = false;
    if (plan.report != nullptr) {
        std::fputs("\r\n", plan.report);
        writeLines(plan.report, summary);
        std::fputs("\r\n", plan.report);
        reportFailed = std::fflush(plan.report) != 0 || std::ferror(plan.report) != 0;
        reportFailed = std::fclose(plan.report) != 0 || reportFailed;
    }
    say("");
    for (const auto& line : summary) {
        say(line);
    }
    if (reportFailed) {
        say("SCANPM: the report " + plan.reportName + " could not be written in full.");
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
