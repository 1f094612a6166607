// SCANPM's engines (see engine_choice.h).
#include "tools/scanpm/engine_choice.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "dos/names.h"
#include "dos/settings.h"
#include "host/dat_set.h"
#include "host/fd.h"
#include "tools/scanpm/own_programs.h"
#include "tools/scanpm/screen_text.h"
#include "tools/scanpm/stop_signal.h"

namespace scanpm {

namespace fs = std::filesystem;
namespace host = dos::host;

// The folder the scanner itself stands in: its DAT files are there.
fs::path ownFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : self.parent_path();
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

// The process that says so when a stop comes while the main thread loads: made before the load
// (from a process with one thread), it waits for the stop handler's byte on `hear`, says the load
// was interrupted (the screen and the report), removes the link folder, answers on `answer` and
// ends. The end of `hear` closed without a byte ends it quietly.
pid_t startStopWatcher(int hear, int answer, std::initializer_list<int> others, LinkFolder& links,
                       const LoadInterruption& refused) {
    const pid_t watcher = ::fork();
    if (watcher != 0) {
        return watcher;
    }
    for (const int fd : others) {
        ::close(fd);  // the loading process's ends: with them closed there, `hear` ends
    }
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(s, SIG_IGN);  // the stop is the loading process's to take
    }
    char stop = 0;
    ssize_t n;
    while ((n = ::read(hear, &stop, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) {
        refused.sayInterrupted();
        links.remove();
        const char done = 'd';
        while (::write(answer, &done, 1) < 0 && errno == EINTR) {
        }
    }
    ::_exit(0);
}

LoadEnd loadHere(Engine& engine, const std::vector<OpenedDat>& set, LinkFolder& links,
                 std::vector<std::string>& failure, const LoadInterruption& refused) {
    links.path();  // made here, so the watcher removes what the load uses
    int tell[2], told[2];
    if (::pipe2(tell, O_CLOEXEC) != 0) {
        failure = {std::string("The DAT files cannot be loaded: ") + std::strerror(errno) + "."};
        return LoadEnd::Failed;
    }
    host::Fd tellRead(tell[0]), tellWrite(tell[1]);
    if (::pipe2(told, O_CLOEXEC) != 0) {
        failure = {std::string("The DAT files cannot be loaded: ") + std::strerror(errno) + "."};
        return LoadEnd::Failed;
    }
    host::Fd toldRead(told[0]), toldWrite(told[1]);
    std::fflush(stdout);  // nothing buffered is written twice
    const pid_t watcher = startStopWatcher(tellRead.get(), toldWrite.get(),
                                           {tellWrite.get(), toldRead.get()}, links, refused);
    if (watcher < 0) {
        failure = {std::string("The DAT files cannot be loaded: ") + std::strerror(errno) + "."};
        return LoadEnd::Failed;
    }
    tellRead.reset();
    toldWrite.reset();
    std::optional<std::vector<std::string>> f;
    armEndOnStop(tellWrite.get(), toldRead.get(), refused.interruptedStatus());
    if (!stopRequested()) {
        try {
            const std::atomic<bool> never{false};
            f = engine.load(set, links, &never);
        } catch (const std::bad_alloc&) {
            f = std::vector<std::string>{"The DAT files cannot be loaded: out of memory."};
        }
    }
    disarmEndOnStop();
    tellWrite.reset();  // the watcher ends quietly
    ::waitpid(watcher, nullptr, 0);
    if (stopRequested()) {
        return LoadEnd::Interrupted;
    }
    if (f) {
        failure = std::move(*f);
        return LoadEnd::Failed;
    }
    return LoadEnd::Loaded;
}

namespace {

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
// One scan thread per processor this process may run on.
unsigned threadCount() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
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

// Lines of a failure as one message.
std::string joined(const std::vector<std::string>& lines) {
    std::string message;
    for (const auto& line : lines) {
        message += (message.empty() ? "" : " ") + line;
    }
    return message;
}
// The engine inside SCANPM, with the DAT set of the scanner's folder loaded.
EngineOrRefusal localEngine(const Options& o, const fs::path& own, int ownHeld,
                            const LoadInterruption& refused) {
    // Kept to the end of the process: a stop during the load ends it from the stop handler, in the
    // middle of the load.
    static TakenSet taken;
    taken = takeSet(ownHeld, -1, dos::activeSettings().datSizeLimit);
    if (stopRequested()) {
        refused.loadInterrupted();
    }
    if (!taken.failure.empty()) {
        return taken.failure.front();
    }
    const auto& datFiles = taken.dats;
    // Left to the end of the process, as the set it loads.
    auto* engine = new Engine();
    auto links = std::make_unique<LinkFolder>();
    std::vector<std::string> failure;
    switch (loadHere(*engine, datFiles, *links, failure, refused)) {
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
                            const LoadInterruption& refused) {
    static std::variant<std::vector<OpenedDat>, std::vector<std::string>> opened;
    opened = openDats(request.set, request.sizeLimit, nullptr);
    if (auto* lines = std::get_if<std::vector<std::string>>(&opened)) {
        return lines->front();
    }
    auto* probe = new Engine();  // kept if the load is interrupted, as any load
    LinkFolder links;
    std::vector<std::string> why;
    const LoadEnd end =
        loadHere(*probe, std::get<std::vector<OpenedDat>>(opened), links, why, refused);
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
                             const LoadInterruption& refused, const std::string& why) {
    auto local = localEngine(o, own, ownHeld, refused);
    if (auto* e = std::get_if<ScanEngine>(&local)) {
        sayInstead(*e, why);
    }
    return local;
}

// What the resident engine is asked for: the set of the scanner's folder, the switches that
// change what it finds, and its daemons shaped for the scan's `threads` (`shape`).
ResidentRequest residentRequest(const Options& o, const fs::path& own, int ownHeld,
                                unsigned threads, ResidentShape& shape) {
    ResidentRequest request;
    request.scannerFolder = own;
    request.set = datSet(ownHeld, -1);
    request.sizeLimit = dos::activeSettings().datSizeLimit;
    request.unzip = o.unzip;
    request.analyze = o.analyze;
    request.rptCor = o.rptCor;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    shape =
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
    return request;
}

// For a resident engine with no daemon ready yet (`loading`), the local engine loaded here,
// which scans until the daemons are ready: into `e`, with its scanner `local`. What to return
// instead when it cannot be loaded, or when the engine started for this scan has ended already.
std::optional<EngineOrRefusal> localWhileLoading(const Options& o, const fs::path& own, int ownHeld,
                                                 const LoadInterruption& refused, bool chosen,
                                                 ResidentEngine& loading,
                                                 const ResidentRequest& request, ScanEngine& e,
                                                 std::unique_ptr<LocalScanner>& local) {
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
    return std::nullopt;
}

// The resident engine's scanner (beside `local` while its daemons load), its header and what the
// screen says it scans with.
void describeResident(ScanEngine& e, std::unique_ptr<LocalScanner> local) {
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
}

// The resident engine, started for this scan or already loaded with the set; it sets the scan's
// threads: each daemon is kept one file ahead of its threads. Where the resident engine was not
// asked for by name and cannot start, the local engine scans.
EngineOrRefusal residentEngine(const Options& o, const fs::path& own, int ownHeld,
                               unsigned& threads, const LoadInterruption& refused) {
    const bool chosen = dos::activeSettings().engine == "resident";
    // The set is taken under the shared set lock: each DAT is opened once, and every daemon,
    // whenever it starts, loads the DATs through those handles. A set that only the journal of an
    // unfinished swap gives is loaded here.
    const dos::datset::SetLock lock(ownHeld, false, [] { return stopRequested(); });
    if (stopRequested()) {
        refused.loadInterrupted();
    }
    if (dos::datset::unfinishedView(ownHeld).set != dos::datset::View::Set::Installed) {
        return localEngine(o, own, ownHeld, refused);
    }
    ResidentShape shape;
    const ResidentRequest request = residentRequest(o, own, ownHeld, threads, shape);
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
        if (auto instead =
                localWhileLoading(o, own, ownHeld, refused, chosen, loading, request, e, local)) {
            return std::move(*instead);
        }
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
    describeResident(e, std::move(local));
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

}  // namespace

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
// The engine of the setting ENGINE, ready to scan; the scan's threads are set to suit it.
EngineOrRefusal openEngine(ScanPlan& plan, const LoadInterruption& refused) {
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
}  // namespace scanpm
