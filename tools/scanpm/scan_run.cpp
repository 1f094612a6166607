// The scan itself (see scan_run.h).
#include "tools/scanpm/scan_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "dos/names.h"
#include "tools/scanpm/actions.h"

namespace scanpm {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int) {
    g_stop = 1;
}

// How far the walk may run ahead of the results shown, in files: bounds the memory of a scan
// that waits on one large file.
constexpr uint64_t kWindow = 4096;
// The status line is redrawn at most this often.
constexpr auto kStatusInterval = std::chrono::milliseconds(50);
// How long busy threads are given to finish after a stop: with the status interval, a stop is
// answered within 0.3 s.
constexpr auto kStopGrace = std::chrono::milliseconds(150);
// Width of the status line: short of the screen, so that neither it nor the ^C the terminal
// echoes after it wraps to the next row.
constexpr size_t kStatusWidth = 76;
constexpr size_t kLineWidth = 79;
// Files up to this size are read into memory and scanned there; larger ones are mapped.
constexpr off_t kMemoryScanLimit = 16 << 20;

enum class Outcome { Clean, Infected, Corrupted, Error, Skipped, NotScanned };

struct Job {
    uint64_t seq = 0;
    TreeEntry entry;
};

// The queue hands out the largest waiting file first, so that no large file is left to the end
// to be scanned alone while the other threads idle.
struct LargerFirst {
    bool operator()(const Job& a, const Job& b) const {
        return a.entry.size != b.entry.size ? a.entry.size < b.entry.size : a.seq > b.seq;
    }
};

struct Result {
    Outcome outcome = Outcome::Clean;
    std::string detail;  // signature name, reason or error
    dev_t dev = 0;       // the file scanned
    ino_t ino = 0;
    // For an entry reached through a link: the file itself, as it stood when it was scanned.
    std::filesystem::path realHost;
    std::string realDos;
};

// The folders the entries in flight may hold open: half of what the process may open, so a tree
// of many small folders cannot run the scan out of handles.
long folderCap() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
        return 4096;
    }
    return std::max<long>(kMaxDepth + 32, static_cast<long>(rl.rlim_cur / 2));
}

// The read buffer of the calling scan thread; it only grows, so it is allocated rarely.
std::vector<char>& threadBuffer() {
    thread_local std::vector<char> buffer;
    return buffer;
}

bool isOle2(int fd) {
    static const unsigned char kMagic[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
    unsigned char head[8] = {};
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, kMagic, sizeof head) == 0;
}

// The engine stops unpacking further layers of a file once a stop is requested.
cl_error_t stopCheck(int, const char*, void* context) {
    return static_cast<const std::atomic<bool>*>(context)->load() ? CL_BREAK : CL_CLEAN;
}

class Pool {
  public:
    Pool(const ScanPlan& plan, FileScanner& scanner)
        : plan_(plan), scanner_(scanner), maxFileSize_(scanner.maxFileSize()) {}

    ScanCounts run(bool& workersLeft);

  private:
    void walk();
    void work();
    Result scanOne(const TreeEntry& e);
    void show(const TreeEntry& e, const Result& r, bool act);
    void reportLine(const std::string& line);
    void drawStatus(const std::string& dos);
    void clearStatus();
    std::optional<dos::host::Place> actionPlace(const TreeEntry& e, const Result& r) const;

    const ScanPlan& plan_;
    FileScanner& scanner_;
    const long long maxFileSize_;
    const long folderCap_ = folderCap();
    std::atomic<bool> stop_{false};

    std::mutex m_;
    std::condition_variable jobReady_, resultReady_, spaceFree_, threadDone_;
    std::priority_queue<Job, std::vector<Job>, LargerFirst> jobs_;
    std::map<uint64_t, std::pair<TreeEntry, Result>> results_;
    uint64_t produced_ = 0;
    uint64_t emitted_ = 0;
    bool walkDone_ = false;
    unsigned running_ = 0;  // threads not yet finished
    std::string current_;   // the file last started

    ScanCounts counts_;
    // Infected files already deleted or moved, with the DOS path they were met under: a file
    // reached again through a link is not acted on twice.
    std::map<std::pair<dev_t, ino_t>, std::string> handled_;
    bool statusShown_ = false;
    const bool tty_ = ::isatty(1) == 1;
};

void Pool::walk() {
    const unsigned long matched = walkTree(
        plan_.start, plan_.startDos, plan_.tree,
        [this](TreeEntry&& e) {
            std::unique_lock<std::mutex> lock(m_);
            // Held folders are given back as results are shown; when none is in flight, only
            // the walk's own (at most one per level) are open, so the walk always goes on.
            while (!stop_ && !(produced_ - emitted_ < kWindow &&
                               (heldFolders() < folderCap_ || produced_ == emitted_))) {
                spaceFree_.wait_for(lock, std::chrono::milliseconds(10));
            }
            if (stop_) {
                return;
            }
            jobs_.push(Job{produced_++, std::move(e)});
            jobReady_.notify_one();
        },
        stop_);
    std::lock_guard<std::mutex> lock(m_);
    counts_.nothingMatched = !plan_.tree.pattern.empty() && matched == 0 && !stop_;
    walkDone_ = true;
    --running_;
    jobReady_.notify_all();
    resultReady_.notify_all();
    threadDone_.notify_all();
}

void Pool::work() {
    std::unique_lock<std::mutex> lock(m_);
    while (true) {
        jobReady_.wait(lock, [&] { return !jobs_.empty() || walkDone_ || stop_; });
        if (stop_ || jobs_.empty()) {
            break;
        }
        Job job = jobs_.top();
        jobs_.pop();
        if (job.entry.kind == TreeEntry::Kind::File) {
            current_ = job.entry.dos;
        }
        lock.unlock();
        Result r = scanOne(job.entry);
        lock.lock();
        results_.emplace(job.seq, std::make_pair(std::move(job.entry), std::move(r)));
        resultReady_.notify_one();
    }
    --running_;
    threadDone_.notify_all();
}

Result Pool::scanOne(const TreeEntry& e) {
    Result r;
    const auto done = [&r](Outcome o, std::string detail) {
        r.outcome = o;
        r.detail = std::move(detail);
        return r;
    };
    if (e.kind == TreeEntry::Kind::Skipped) {
        return done(Outcome::Skipped, e.reason);
    }
    if (e.kind == TreeEntry::Kind::Error) {
        return done(Outcome::Error, e.reason);
    }
    // Non-blocking, so a file that turned into a FIFO since the walk cannot hang the scan. The
    // entry itself is opened from its held folder, never through a link; a link the walk followed
    // is followed again beneath the drive's folder. What this handle reads is the file scanned.
    constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = e.viaLink ? dos::host::openBeneath(plan_.tree.drive, e.linkPath, kRead).release()
                             : ::openat(e.folder->get(), e.name.c_str(), kRead | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        // Gone since the walk met it (deleted or moved through another of its names, say): a link
        // to it now leads nowhere, and there is nothing left to scan.
        return done(Outcome::Skipped,
                    e.viaLink ? "a link that leads nowhere" : "gone before it was scanned");
    }
    if (fd < 0) {
        return done(Outcome::Error, std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return done(Outcome::Skipped, "not a regular file");
    }
    r.dev = st.st_dev;
    r.ino = st.st_ino;
    if (e.viaLink) {
        r.realHost = hostPathOf(fd);
        r.realDos = dos::toDosPath(r.realHost, plan_.drive).value_or(e.dos);
    }
    // The engine passes over a file above its size limit as if it were clean; say so instead.
    if (maxFileSize_ > 0 && st.st_size > maxFileSize_) {
        ::close(fd);
        return done(Outcome::Error,
                    "not scanned: larger than " + std::to_string(maxFileSize_ >> 20) + " MB");
    }
    if (e.checkOle && !isOle2(fd)) {
        ::close(fd);
        return done(Outcome::NotScanned, std::string());
    }
    const Verdict v = scanner_.scan(fd, st, e.dos, stop_);
    ::close(fd);
    switch (v.kind) {
        case Verdict::Kind::Clean:
            return done(Outcome::Clean, std::string());
        case Verdict::Kind::Infected:
            return done(Outcome::Infected, v.detail);
        case Verdict::Kind::Corrupted:
            return done(Outcome::Corrupted, v.detail);
        case Verdict::Kind::Error:
            break;
    }
    return done(Outcome::Error, v.detail);
}

}  // namespace

Verdict matchVerdict(std::string name) {
    static constexpr std::string_view kMark = ".UNOFFICIAL";
    if (name.size() > kMark.size() && name.ends_with(kMark)) {
        name.resize(name.size() - kMark.size());
    }
    const bool broken = name.rfind("Heuristics.Broken", 0) == 0;
    return Verdict{broken ? Verdict::Kind::Corrupted : Verdict::Kind::Infected, std::move(name)};
}

LocalScanner::LocalScanner(const Engine& engine, const Options& o) : engine_(engine) {
    options_.general = 0;
    options_.parse = ~0u;
    options_.heuristic = 0;
    options_.mail = 0;
    options_.dev = 0;
    if (!o.unzip) {
        options_.parse &= ~static_cast<unsigned>(CL_SCAN_PARSE_ARCHIVE);
    }
    if (o.analyze) {
        options_.general |= CL_SCAN_GENERAL_HEURISTICS;
        options_.heuristic |= CL_SCAN_HEURISTIC_MACROS | CL_SCAN_HEURISTIC_BROKEN |
                              CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE |
                              CL_SCAN_HEURISTIC_ENCRYPTED_DOC | CL_SCAN_HEURISTIC_PHISHING_CLOAK;
    }
    if (o.rptCor) {
        options_.general |= CL_SCAN_GENERAL_HEURISTICS;
        options_.heuristic |= CL_SCAN_HEURISTIC_BROKEN | CL_SCAN_HEURISTIC_BROKEN_MEDIA;
    }
    cl_engine_set_clcb_pre_cache(engine.get(), stopCheck);
    int err = 0;
    maxFileSize_ = cl_engine_get_num(engine.get(), CL_ENGINE_MAX_FILESIZE, &err);
    if (err != CL_SUCCESS) {
        maxFileSize_ = 0;
    }
}

Verdict LocalScanner::scan(int fd, const struct stat& st, const std::string& dos,
                           const std::atomic<bool>& stop) {
    const char* virname = nullptr;
    unsigned long scanned = 0;
    cl_scan_options options = options_;
    void* context = const_cast<std::atomic<bool>*>(&stop);
    cl_error_t c = CL_CLEAN;
    if (st.st_size <= kMemoryScanLimit) {
        // Read into the thread's own buffer and scanned from memory: mapping and unmapping each
        // file would stall every thread of the process at each unmap.
        auto& buffer = threadBuffer();
        const size_t size = static_cast<size_t>(st.st_size);
        if (buffer.size() < size) {
            buffer.resize(size);
        }
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd, buffer.data() + got, size - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return {Verdict::Kind::Error,
                        std::string("cannot be read (") + std::strerror(errno) + ")"};
            }
            if (n == 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (got > 0) {
            cl_fmap_t* map = cl_fmap_open_memory(buffer.data(), got);
            if (map == nullptr) {
                return {Verdict::Kind::Error, "cannot be scanned (out of memory)"};
            }
            c = cl_scanmap_callback(map, dos.c_str(), &virname, &scanned, engine_.get(), &options,
                                    context);
            cl_fmap_close(map);
        }
    } else {
        c = cl_scandesc_callback(fd, dos.c_str(), &virname, &scanned, engine_.get(), &options,
                                 context);
    }
    switch (c) {
        case CL_CLEAN:
            return {};
        case CL_VIRUS:
            return matchVerdict(virname != nullptr ? virname : "unknown");
        case CL_EFORMAT:
        case CL_EPARSE:
        case CL_EUNPACK:
            return {Verdict::Kind::Corrupted, cl_strerror(c)};
        default:
            return {Verdict::Kind::Error,
                    std::string("cannot be scanned (") + cl_strerror(c) + ")"};
    }
}

Verdict DaemonScanner::scan(int fd, const struct stat& st, const std::string&,
                            const std::atomic<bool>& stop) {
    const DaemonVerdict v = pool_.scan(fd, st.st_size, stop);
    switch (v.kind) {
        case DaemonVerdict::Kind::Clean:
            return {};
        case DaemonVerdict::Kind::Found:
            return matchVerdict(v.text);
        case DaemonVerdict::Kind::TooLarge:
            return {Verdict::Kind::Error, "not scanned: " + v.text};
        case DaemonVerdict::Kind::Error:
            break;
    }
    return {Verdict::Kind::Error, v.text.rfind("not scanned", 0) == 0
                                      ? v.text
                                      : "cannot be scanned (clamd: " + v.text + ")"};
}

namespace {

void Pool::reportLine(const std::string& line) {
    if (plan_.report != nullptr) {
        plan_.report->line(line);
    }
}

// The entry a deletion or a move acts on: the one the walk met, in the folder it holds; for a
// link (inside the drive, as the walk made sure), the file it led to when it was scanned, whose
// folder is found again beneath the drive's folder. Removing the link alone would leave the
// infected file in place. Either way the action itself makes sure it meets the scanned file.
std::optional<dos::host::Place> Pool::actionPlace(const TreeEntry& e, const Result& r) const {
    if (!e.viaLink) {
        return dos::host::placeIn(e.folder->get(), e.name);
    }
    const auto rel = dos::host::relativeWithin(r.realHost, plan_.tree.driveHost);
    if (!rel || rel->empty()) {
        errno = EXDEV;
        return std::nullopt;
    }
    dos::host::Place p;
    p.folder = dos::host::openBeneath(plan_.tree.drive, rel->parent_path(), O_PATH | O_DIRECTORY);
    p.name = rel->filename().string();
    if (!p.folder) {
        return std::nullopt;
    }
    return p;
}

void Pool::clearStatus() {
    if (statusShown_) {
        screenWrite("\r" + std::string(kLineWidth, ' ') + "\r");
        statusShown_ = false;
    }
}

void Pool::drawStatus(const std::string& dos) {
    if (!tty_ || dos.empty()) {
        return;
    }
    std::string text = "Scanning " + printable(dos);
    if (columns(text) > kStatusWidth) {
        text = "Scanning ..." + lastColumns(printable(dos), kStatusWidth - 12);
    }
    text += std::string(kStatusWidth - columns(text), ' ');
    screenWrite("\r" + text);
    statusShown_ = true;
}

// One result, in path order: counted, acted on (unless the scan was stopped), shown and
// reported.
void Pool::show(const TreeEntry& e, const Result& r, bool act) {
    // A file reached through a link is named by both: the link the scan met, and the file.
    const std::string path =
        r.realDos.empty() || r.realDos == e.dos ? e.dos : e.dos + " (" + r.realDos + ")";
    const Options& o = plan_.options;
    std::string screen;
    std::string report;
    switch (r.outcome) {
        case Outcome::NotScanned:
            return;
        case Outcome::Clean:
            ++counts_.files;
            if (o.rptAll) {
                reportLine(path + "  OK");
            }
            return;
        case Outcome::Skipped:
            ++counts_.skipped;
            if (o.rptAll) {
                reportLine(path + "  Skipped: " + r.detail);
            }
            return;
        case Outcome::Error:
            ++counts_.errors;
            screen = report = path + "  Error: " + r.detail;
            if (!o.rptErr && !e.unscannedFolder) {
                report.clear();
            }
            break;
        case Outcome::Corrupted:
            ++counts_.files;
            ++counts_.corrupted;
            screen = report = path + "  Corrupted: " + r.detail;
            if (!o.rptCor) {
                report.clear();
            }
            break;
        case Outcome::Infected: {
            ++counts_.files;
            ++counts_.infected;
            std::string action;
            if (o.clean) {
                action = (o.move || o.del) ? " - cannot be cleaned"
                                           : " - cannot be cleaned, left as it is";
            }
            const auto seen = handled_.find({r.dev, r.ino});
            const bool acting = plan_.moveInto != nullptr || o.del;
            if (!act && acting) {
                action += " - left as it is (the scan was stopped)";
            } else if (acting && seen != handled_.end()) {
                action += " - the same file as " + seen->second;
            } else if (acting) {
                if (plan_.beforeAction) {
                    plan_.beforeAction(e.dos);
                }
                const auto place = actionPlace(e, r);
                const std::string verb = plan_.moveInto != nullptr ? "moved" : "deleted";
                if (!place) {
                    ++counts_.errors;
                    action += " - not " + verb + ": " +
                              (errno == EXDEV ? std::string(kChanged) : std::strerror(errno));
                } else if (plan_.moveInto != nullptr) {
                    const MoveResult m = plan_.moveInto->move(*place, r.dev, r.ino);
                    if (!m.name.empty()) {
                        ++counts_.moved;
                        handled_.emplace(std::make_pair(r.dev, r.ino), path);
                        std::string into = plan_.moveDos;
                        if (into.empty() || into.back() != '\\') {
                            into += '\\';
                        }
                        action += " - moved to " + into + dos::upper(m.name);
                    } else {
                        ++counts_.errors;
                        action += " - not moved: " + m.error;
                    }
                } else if (auto failed = deleteInfected(*place, r.dev, r.ino)) {
                    ++counts_.errors;
                    action += " - not deleted: " + *failed;
                } else {
                    ++counts_.deleted;
                    handled_.emplace(std::make_pair(r.dev, r.ino), path);
                    action += " - deleted";
                }
            }
            report = path + "  Infected: " + r.detail + action;
            screen = o.vid ? report : path + "  Infected" + action;
            break;
        }
    }
    if (!report.empty()) {
        reportLine(report);
    }
    clearStatus();
    screenWrite(printable(screen) + "\r\n");
}

ScanCounts Pool::run(bool& workersLeft) {
    // The threads take no signals: Ctrl-C reaches the main thread, which stops them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::vector<std::thread> threads;
    running_ = plan_.threads + 1;
    threads.emplace_back([this] { walk(); });
    for (unsigned i = 0; i < plan_.threads; ++i) {
        threads.emplace_back([this] { work(); });
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    auto lastStatus = Clock::now() - kStatusInterval;
    std::string shownCurrent;
    std::vector<std::pair<TreeEntry, Result>> ready;
    while (true) {
        bool done = false;
        std::string current;
        {
            std::unique_lock<std::mutex> lock(m_);
            resultReady_.wait_for(lock, kStatusInterval, [&] {
                return results_.count(emitted_) != 0 || g_stop != 0 ||
                       (walkDone_ && emitted_ == produced_);
            });
            for (auto it = results_.find(emitted_); it != results_.end();
                 it = results_.find(emitted_)) {
                ready.push_back(std::move(it->second));
                results_.erase(it);
                ++emitted_;
            }
            if (!ready.empty()) {
                spaceFree_.notify_one();
            }
            done = walkDone_ && emitted_ == produced_;
            current = current_;
        }
        for (const auto& [entry, result] : ready) {
            show(entry, result, g_stop == 0);
        }
        ready.clear();
        if (g_stop != 0) {
            // What the threads finished is listed too, in path order, but no longer acted on.
            counts_.interrupted = true;
            std::map<uint64_t, std::pair<TreeEntry, Result>> finished;
            {
                std::lock_guard<std::mutex> lock(m_);
                stop_ = true;
                finished.swap(results_);
            }
            for (const auto& [seq, item] : finished) {
                show(item.first, item.second, false);
            }
            break;
        }
        if (done) {
            break;
        }
        if (Clock::now() - lastStatus >= kStatusInterval && current != shownCurrent) {
            drawStatus(current);
            shownCurrent = current;
            lastStatus = Clock::now();
        }
    }
    clearStatus();

    {
        std::unique_lock<std::mutex> lock(m_);
        stop_ = true;
        jobReady_.notify_all();
        spaceFree_.notify_all();
        workersLeft = !threadDone_.wait_for(lock, kStopGrace, [&] { return running_ == 0; });
    }
    for (auto& t : threads) {
        if (workersLeft) {
            t.detach();
        } else {
            t.join();
        }
    }
    return counts_;
}

}  // namespace

bool stopRequested() {
    return g_stop != 0;
}

void installStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a write blocked on the screen returns
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(s, &sa, nullptr);
    }
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set, s);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void screenWrite(std::string_view text) {
    while (!text.empty()) {
        if (g_stop != 0) {
            pollfd p{1, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
                return;
            }
        }
        const ssize_t n = ::write(1, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

ScanCounts runScan(const ScanPlan& plan, FileScanner& scanner, bool& workersLeft) {
    // Threads still busy in the engine after a stop keep using the pool until the process ends.
    auto* pool = new Pool(plan, scanner);
    const ScanCounts counts = pool->run(workersLeft);
    if (!workersLeft) {
        delete pool;
    }
    return counts;
}

}  // namespace scanpm
