// The resident engine (see resident.h).
#include "tools/scanpm/resident.h"

#include <clamav.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "dos/names.h"
#include "dos/settings_file.h"
#include "host/dat_set.h"
#include "host/entries.h"
#include "tools/scanpm/resident_place.h"

namespace scanpm {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kLockFile = "lock";
constexpr const char* kStateFile = "state";
constexpr const char* kUsedFile = "used";
// The files of the engine's daemon number `i` in its folder: clamd-0.sock, clamd-0.conf, ...
fs::path daemonFile(const fs::path& folder, unsigned i, const char* extension) {
    return folder / ("clamd-" + std::to_string(i) + extension);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written whole under a private name and renamed into place.
bool writeWhole(const fs::path& p, const std::string& text) {
    const fs::path tmp = p.string() + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            return false;
        }
    }
    return ::rename(tmp.c_str(), p.c_str()) == 0;
}

// A process that runs: one that has ended and waits to be reaped (a zombie) is gone.
bool alive(pid_t pid) {
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) {
        return false;
    }
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ||
           (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The private folder, made when missing; nullopt and `error` when it is not private.
bool privateFolder(const fs::path& place, std::string& error) {
    if (::mkdir(place.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "The resident engine's folder " + place.string() +
                " cannot be made: " + std::strerror(errno) + ".";
        return false;
    }
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        error = "The resident engine's folder " + place.string() +
                " is not a private folder of this user: the resident engine is not used.";
        return false;
    }
    return true;
}

// The place's lock, taken shared or exclusive; -1 once `stopped` or when it cannot be had. A lock
// file removed by a keeper while this waited is no lock: it is taken again.
int lockPlace(const fs::path& place, bool shared, const std::function<bool()>& stopped,
              std::string& error) {
    const fs::path path = place / kLockFile;
    while (!stopped()) {
        if (!privateFolder(place, error)) {
            return -1;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = "The resident engine's lock cannot be opened: " +
                    std::string(std::strerror(errno)) + ".";
            return -1;
        }
        while (!stopped() && ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            sleepMs(10);
        }
        struct stat held {
        }, now{};
        if (!stopped() && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 &&
            held.st_ino == now.st_ino && held.st_dev == now.st_dev) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

// Gives up the place, under its exclusive lock, after a start that came to nothing: with no
// engine in it, the lock file and the folder go too (a scan waiting on the old lock file takes a
// new one), so a refused scan leaves nothing behind.
void abandonPlace(const fs::path& place, int& lock) {
    ::unlink((place / kLockFile).c_str());
    ::rmdir(place.c_str());
    ::close(lock);
    lock = -1;
}

struct State {
    pid_t keeper = 0;
    unsigned daemons = 1;
    std::string folder;  // the daemons' folder in the place
    std::string key;
    std::vector<DatFile> dats;
};

std::optional<State> readState(const fs::path& place) {
    std::istringstream in(slurp(place / kStateFile));
    State s;
    std::string word;
    while (in >> word) {
        if (word == "keeper") {
            in >> s.keeper;
        } else if (word == "daemons") {
            in >> s.daemons;
        } else if (word == "folder") {
            in >> s.folder;
        } else if (word == "key") {
            in >> s.key;
        } else if (word == "dat") {
            DatFile d;
            in >> d.signatures >> d.format;
            in.get();
            std::getline(in, d.name);
            s.dats.push_back(d);
        } else {
            return std::nullopt;
        }
    }
    if (s.keeper <= 0 || s.folder.empty() || s.key.empty() || s.daemons < 1 ||
        s.daemons > dos::kMostEngineDaemons) {
        return std::nullopt;
    }
    return s;
}

std::string stateText(const State& s) {
    std::string t = "keeper " + std::to_string(s.keeper) + "\ndaemons " +
                    std::to_string(s.daemons) + "\nfolder " + s.folder + "\nkey " + s.key + "\n";
    for (const auto& d : s.dats) {
        t += "dat " + std::to_string(d.signatures) + " " + d.format + " " + d.name + "\n";
    }
    return t;
}

// The daemon's settings that decide what it finds, from the switches.
std::string scanSettings(const ResidentRequest& r) {
    const auto yes = [](bool b) { return b ? " yes\n" : " no\n"; };
    const bool heuristics = r.analyze || r.rptCor;
    return std::string("ScanArchive") + yes(r.unzip) + "HeuristicAlerts" + yes(heuristics) +
           "AlertBrokenExecutables" + yes(heuristics) + "AlertBrokenMedia" + yes(r.rptCor) +
           "AlertEncryptedArchive" + yes(r.analyze) + "AlertEncryptedDoc" + yes(r.analyze) +
           "AlertOLE2Macros" + yes(r.analyze) + "AlertPhishingCloak" + yes(r.analyze) +
           "AlertExceedsMax no\nMaxFileSize " + std::to_string(kDaemonMaxFileSize >> 20) +
           "M\nMaxThreads " + std::to_string(r.threads) + "\n";
}

// What a resident engine must have been started with to serve `r`: its daemons' count and
// settings, the generation each swap of the set writes, and every DAT's name, size, times and
// file (a file system may give a new DAT the inode, size and time of the one it replaced; its
// change time and the generation differ).
std::string keyOf(const ResidentRequest& r) {
    std::string text = "Daemons " + std::to_string(r.daemons) + "\n" + scanSettings(r);
    if (!r.set.empty()) {
        text +=
            "Generation " + std::to_string(dos::datset::generation(r.set.front().folder)) + "\n";
    }
    for (const auto& d : r.set) {
        struct stat st {};
        ::fstatat(d.folder, d.name.c_str(), &st, 0);
        text += d.name + "|" + std::to_string(st.st_size) + "|" +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "|" +
                std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "|" +
                std::to_string(st.st_ino) + "|" + std::to_string(st.st_dev) + "\n";
    }
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h = (h ^ c) * 1099511628211ull;
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx-%zu", static_cast<unsigned long long>(h), text.size());
    return hex;
}

std::string configText(const ResidentRequest& r, const fs::path& folder, unsigned i) {
    return "LocalSocket " + daemonFile(folder, i, ".sock").string() +
           "\nLocalSocketMode 600\nFixStaleSocket yes\nForeground yes\nPidFile " +
           daemonFile(folder, i, ".pid").string() + "\nLogFile " +
           daemonFile(folder, i, ".log").string() +
           "\nLogTime no\nLogVerbose no\nDatabaseDirectory " + (folder / "db").string() +
           "\nOfficialDatabaseOnly no\nSelfCheck 0\nIdleTimeout 120\nCommandReadTimeout 30\n"
           "MaxQueue " +
           std::to_string(std::max(100u, 4 * r.threads)) + "\n" + scanSettings(r);
}

bool answers(const DaemonAddress& a, int timeoutMs) {
    std::string error;
    auto s = DaemonSession::open(a, timeoutMs, error);
    return s && s->version(error, timeoutMs).has_value();
}

// Ends a keeper (and its daemon) and waits until it is gone; one that does not go is killed.
void endKeeper(pid_t pid) {
    if (!alive(pid)) {
        return;
    }
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300 && alive(pid); ++i) {
        sleepMs(10);
    }
    if (alive(pid)) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 100 && alive(pid); ++i) {
            sleepMs(10);
        }
    }
}

// clamd's complaints in its log, each once, the daemon's own names of the links replaced by the
// DATs' names.
Lines logErrors(const fs::path& log,
                const std::vector<std::pair<std::string, std::string>>& names) {
    Lines out;
    std::istringstream in(slurp(log));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ERROR: ", 0) != 0) {
            continue;
        }
        line.erase(0, 7);
        for (const auto& [link, dat] : names) {
            for (size_t at = line.find(link); at != std::string::npos; at = line.find(link)) {
                line.replace(at, link.size(), dat);
            }
        }
        if (std::find(out.begin(), out.end(), line) == out.end() && out.size() < 4) {
            out.push_back(line);
        }
    }
    return out;
}

// The keeper: owns the engine's daemons from their start to their end (see resident.h). Runs in
// a session of its own, in the root folder, with nothing of SCANPM's open. The first daemon is
// started alone, so the scan waiting for it gets it as soon as one load allows; the others start
// once it has loaded the set, and each scan takes those that are ready.
[[noreturn]] void runKeeper(const fs::path& place, const fs::path& folder, const fs::path& clamd,
                            const fs::path& scannerFolder, unsigned idleSeconds, unsigned count) {
    ::close_range(0, ~0u, 0);
    ::prctl(PR_SET_NAME, "scanpm-keeper");
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // Nothing keeps the working folder busy (a disk could not be unmounted under it).
    if (::chdir("/") != 0) {
        ::_exit(1);
    }
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&set, s);
    }
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const pid_t self = ::getpid();
    std::vector<pid_t> daemons;
    std::vector<bool> reaped;
    const auto startDaemon = [&](unsigned i) {
        const std::string config = daemonFile(folder, i, ".conf").string();
        const pid_t daemon = ::fork();
        if (daemon == 0) {
            // A keeper that is killed takes its daemons with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != self) {
                ::_exit(127);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execl(clamd.c_str(), "clamd", "-c", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        daemons.push_back(daemon);
        reaped.push_back(daemon < 0);
        if (daemon < 0) {
            writeWhole(daemonFile(folder, i, ".ended"), "");
        }
    };
    startDaemon(0);
    const int held = ::open(scannerFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A daemon that ends is marked, so a scan tells it from one still loading. One that ends once
    // the set is loaded leaves the others serving the scan in progress; the next scan finds the
    // engine incomplete and starts it again whole.
    const auto reap = [&](bool wait) {
        bool all = true;
        for (size_t i = 0; i < daemons.size(); ++i) {
            if (!reaped[i]) {
                reaped[i] = ::waitpid(daemons[i], nullptr, wait ? 0 : WNOHANG) == daemons[i];
                if (reaped[i]) {
                    writeWhole(daemonFile(folder, static_cast<unsigned>(i), ".ended"), "");
                }
            }
            all = all && reaped[i];
        }
        return all;
    };
    int lock = -1;  // the place's lock, held exclusive from the moment the keeper ends the daemon
    bool loaded = false;  // the first daemon made its socket, which it does once the set is loaded
    bool allEnded = reaped.front();
    while (true) {
        if (!loaded && ::access(daemonFile(folder, 0, ".sock").c_str(), F_OK) == 0) {
            loaded = true;
            for (unsigned i = 1; i < count; ++i) {
                startDaemon(i);
            }
        }
        if (allEnded || (reaped.front() && !loaded)) {
            break;
        }
        timespec second{loaded ? 1 : 0, loaded ? 0 : 20'000'000};
        const int sig = ::sigtimedwait(&set, nullptr, &second);
        if (sig == SIGCHLD) {
            allEnded = reap(false);
            continue;
        }
        if (sig > 0) {
            break;  // told to end
        }
        struct stat st {};
        if (held < 0 || ::fstat(held, &st) != 0 || st.st_nlink == 0 ||
            ::stat(folder.c_str(), &st) != 0) {
            break;  // the working folder, or the daemons' own, is gone
        }
        if (::stat((folder / kUsedFile).c_str(), &st) == 0 &&
            std::time(nullptr) - st.st_mtime >= static_cast<time_t>(idleSeconds)) {
            // Idle, unless a scan holds the lock right now. The lock is kept until the daemons
            // are gone, so no scan starts on a daemon about to end.
            lock = ::open((place / kLockFile).c_str(), O_RDWR | O_CLOEXEC);
            if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
                break;
            }
            if (lock >= 0) {
                ::close(lock);
                lock = -1;
            }
        }
    }
    const bool failedToLoad = reaped.front() && !loaded;
    for (size_t i = 0; i < daemons.size(); ++i) {
        if (!reaped[i]) {
            ::kill(daemons[i], SIGTERM);
            ::kill(daemons[i], SIGCONT);  // a stopped one too
        }
    }
    for (int i = 0; i < 200 && !reap(false); ++i) {
        ::usleep(10000);
    }
    for (size_t i = 0; i < daemons.size(); ++i) {
        if (!reaped[i]) {
            ::kill(daemons[i], SIGKILL);
        }
    }
    reap(true);
    if (failedToLoad) {
        // The daemon ended before it was ready (a DAT it cannot load): the SCANPM waiting for it
        // reads why.
        writeWhole(place / ("failed-" + folder.filename().string()),
                   slurp(daemonFile(folder, 0, ".log")));
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    // The state and the lock go too when the state is this engine's and no scan holds the lock.
    const auto state = readState(place);
    if (lock < 0) {
        lock = ::open((place / kLockFile).c_str(), O_RDWR | O_CLOEXEC);
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            lock = -1;
        }
    }
    if (lock >= 0 && (!state || state->folder == folder.filename().string())) {
        ::unlink((place / kStateFile).c_str());
        ::unlink((place / kKeeperPidFile).c_str());
        if (!failedToLoad) {
            ::unlink((place / kLockFile).c_str());
            ::rmdir(place.c_str());
        }
    }
    ::_exit(0);
}

// Starts the keeper of a new daemon in `folder`; its process id, or -1.
pid_t startKeeper(const fs::path& place, const fs::path& folder, const ResidentRequest& r) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t first = ::fork();
    if (first < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (first == 0) {
        ::setsid();
        const pid_t keeper = ::fork();
        if (keeper == 0) {
            runKeeper(place, folder, r.clamd, r.scannerFolder, r.idleSeconds, r.daemons);
        }
        ::write(fds[1], &keeper, sizeof keeper);
        ::_exit(0);
    }
    ::close(fds[1]);
    pid_t keeper = -1;
    if (::read(fds[0], &keeper, sizeof keeper) != static_cast<ssize_t>(sizeof keeper)) {
        keeper = -1;
    }
    ::close(fds[0]);
    ::waitpid(first, nullptr, 0);
    return keeper;
}

}  // namespace

std::optional<fs::path> findClamd() {
    const char* own = std::getenv("ZENTIS_CLAMD");
    std::vector<fs::path> candidates;
    if (own != nullptr && *own == '/') {
        candidates.emplace_back(own);
    }
    candidates.emplace_back("/usr/sbin/clamd");
    candidates.emplace_back("/usr/local/sbin/clamd");
    candidates.emplace_back("/usr/bin/clamd");
    for (const auto& c : candidates) {
        if (::access(c.c_str(), X_OK) == 0) {
            return c;
        }
    }
    return std::nullopt;
}

unsigned ResidentEngine::signatures() const {
    unsigned n = 0;
    for (const auto& d : dats) {
        n += d.signatures;
    }
    return n;
}

std::variant<ResidentEngine, Lines> useResident(const ResidentRequest& r,
                                                const std::function<bool()>& stopped) {
    const Lines interrupted = {"Interrupted by Ctrl-Break while the DAT files were loaded."};
    const fs::path place = residentPlace(r.scannerFolder);
    const std::string key = keyOf(r);
    std::string error;
    ResidentEngine e;
    // The engine's daemons that answer, into `e`; false when one has ended or does not answer
    // (a stale socket or a daemon that is gone answers at once; one that hangs is replaced). One
    // that has no socket yet is still loading: it is left to the next scan.
    const auto readyIn = [&](const fs::path& folder, unsigned count, int timeoutMs) {
        e.addresses.clear();
        e.pending.clear();
        e.loading = 0;
        for (unsigned i = 0; i < count; ++i) {
            DaemonAddress a;
            a.path = daemonFile(folder, i, ".sock").string();
            struct stat st {};
            if (::stat(daemonFile(folder, i, ".ended").c_str(), &st) == 0) {
                return false;
            }
            if (::stat(a.path.c_str(), &st) != 0) {
                ++e.loading;
                e.pending.push_back(std::move(a));
                continue;
            }
            if (!answers(a, timeoutMs)) {
                return false;
            }
            e.addresses.push_back(std::move(a));
        }
        return !e.addresses.empty();
    };
    // A scan that need not wait also takes an engine whose daemons are all still loading.
    const auto fits = [&](const std::optional<State>& s) {
        if (!s || s->key != key || !alive(s->keeper)) {
            return false;
        }
        return readyIn(place / s->folder, s->daemons, 2000) ||
               (!r.waitForFirst && e.addresses.empty() && e.loading == s->daemons);
    };
    // A daemon that fits is used under the shared lock, as other scans may use it too.
    e.lock = lockPlace(place, true, stopped, error);
    if (e.lock < 0) {
        return stopped() ? interrupted : Lines{error};
    }
    if (auto s = readState(place); fits(s)) {
        e.keeper = s->keeper;
        e.dats = s->dats;
        markResidentUsed(e);
        return e;
    }
    ::close(e.lock);
    e.lock = lockPlace(place, false, stopped, error);
    if (e.lock < 0) {
        return stopped() ? interrupted : Lines{error};
    }
    const auto old = readState(place);
    if (fits(old)) {
        e.keeper = old->keeper;
        e.dats = old->dats;
    } else {
        if (old) {
            endKeeper(old->keeper);
            std::error_code ignored;
            fs::remove_all(place / old->folder, ignored);
        }
        ::unlink((place / kStateFile).c_str());
        for (const auto& name : dos::host::listNames(
                 dos::host::Fd(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get())) {
            if (name.rfind("failed-", 0) == 0) {
                ::unlink((place / name).c_str());
            }
        }
        // The new daemons' folder: their links, one per DAT under its format's extension.
        const std::string name =
            "daemon-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
        const fs::path folder = place / name;
        std::error_code ec;
        // A start that comes to nothing leaves nothing: the lines are made (errno read) first.
        const auto refused = [&](Lines lines) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            abandonPlace(place, e.lock);
            return lines;
        };
        fs::remove_all(folder, ec);
        fs::create_directories(folder / "db", ec);
        if (ec) {
            return refused({"The resident engine's folder cannot be made: " + ec.message() + "."});
        }
        std::vector<std::pair<std::string, std::string>> names;
        State s;
        s.folder = name;
        s.key = key;
        s.daemons = r.daemons;
        if (r.set.empty()) {
            return refused({"No DAT files (*.DAT) were found in the scanner's folder " +
                            r.scannerFolder.string() +
                            ": there are no virus signatures to scan with."});
        }
        for (const auto& dat : r.set) {
            dos::host::Fd held;
            auto examined = examineDat(dat, r.sizeLimit, nullptr, held);
            if (stopped()) {
                return refused(interrupted);
            }
            if (auto* lines = std::get_if<Lines>(&examined)) {
                return refused(*lines);
            }
            const std::string& format = std::get<std::string>(examined);
            const std::string linkName = "dat" + std::to_string(s.dats.size()) + format;
            const fs::path link = folder / "db" / linkName;
            const fs::path target = r.scannerFolder / dat.name;
            if (::symlink(target.c_str(), link.c_str()) != 0) {
                return refused(
                    {dos::upper(dat.name) + " cannot be linked: " + std::strerror(errno) + "."});
            }
            unsigned count = 0;
            if (cl_countsigs(link.c_str(), CL_COUNTSIGS_ALL, &count) != CL_SUCCESS) {
                count = 0;
            }
            s.dats.push_back({dat.name, format.substr(1), count});
            names.emplace_back(link.string(), dos::upper(dat.name));
            names.emplace_back(linkName, dos::upper(dat.name));
        }
        bool written = writeWhole(folder / kUsedFile, "");
        for (unsigned i = 0; i < r.daemons && written; ++i) {
            written = writeWhole(daemonFile(folder, i, ".conf"), configText(r, folder, i));
        }
        if (!written) {
            return refused({"The resident engine's settings cannot be written."});
        }
        s.keeper = startKeeper(place, folder, r);
        if (s.keeper <= 0) {
            return refused({"The resident engine cannot be started: " +
                            std::string(std::strerror(errno)) + "."});
        }
        writeWhole(place / kKeeperPidFile, std::to_string(s.keeper) + "\n");
        writeWhole(place / kStateFile, stateText(s));
        e.keeper = s.keeper;
        e.dats = s.dats;
        e.started = true;
        if (!r.waitForFirst) {
            // The scan begins without it; each daemon joins once it has loaded the set.
            e.addresses.clear();
            e.pending.clear();
            for (unsigned i = 0; i < r.daemons; ++i) {
                DaemonAddress a;
                a.path = daemonFile(folder, i, ".sock").string();
                e.pending.push_back(std::move(a));
            }
            e.loading = r.daemons;
            markResidentUsed(e);
            return e;  // the lock still held alone: see shareResident
        }
        // Waits until the first daemon answers with the new set (the others start once it has
        // loaded it); Ctrl-C leaves it loading for the next scan. A daemon that ends instead says
        // why in its log.
        const fs::path failed = place / ("failed-" + name);
        while (true) {
            if (stopped()) {
                ::close(e.lock);
                return interrupted;
            }
            struct stat st {};
            DaemonAddress first;
            first.path = daemonFile(folder, 0, ".sock").string();
            if (::stat(first.path.c_str(), &st) == 0 && answers(first, 1000)) {
                if (!readyIn(folder, r.daemons, 1000)) {
                    e.addresses = {first};  // another one ended already: this scan does without
                    e.pending.clear();
                    e.loading = 0;
                }
                break;
            }
            if (!alive(s.keeper) || ::stat(failed.c_str(), &st) == 0) {
                for (int i = 0; i < 100 && alive(s.keeper) && ::stat(failed.c_str(), &st) != 0;
                     ++i) {
                    sleepMs(10);
                }
                Lines why = logErrors(failed, names);
                ::unlink(failed.c_str());
                ::unlink((place / kStateFile).c_str());
                ::unlink((place / kKeeperPidFile).c_str());
                // The keeper ends once it has removed the daemons' folder.
                for (int i = 0; i < 200 && alive(s.keeper); ++i) {
                    sleepMs(5);
                }
                abandonPlace(place, e.lock);
                Lines lines = {"The DAT files cannot be loaded by the resident engine (clamd)."};
                lines.insert(lines.end(), why.begin(), why.end());
                return lines;
            }
            sleepMs(20);
        }
    }
    ::flock(e.lock, LOCK_SH);
    markResidentUsed(e);
    return e;
}

void shareResident(ResidentEngine& e) {
    ::flock(e.lock, LOCK_SH);
}

void abandonResident(ResidentEngine& e, const ResidentRequest& r) {
    const fs::path place = residentPlace(r.scannerFolder);
    const auto s = readState(place);
    ::unlink((place / kStateFile).c_str());
    ::unlink((place / kKeeperPidFile).c_str());
    endKeeper(e.keeper);
    std::error_code ignored;
    if (s && !s->folder.empty()) {
        fs::remove_all(place / s->folder, ignored);
        ::unlink((place / ("failed-" + s->folder)).c_str());
    }
    abandonPlace(place, e.lock);
}

bool residentDaemonEnded(const DaemonAddress& a) {
    fs::path marker = a.path;
    marker.replace_extension(".ended");
    struct stat st {};
    return ::stat(marker.c_str(), &st) == 0;
}

void markResidentUsed(const ResidentEngine& e) {
    const auto& any = e.addresses.empty() ? e.pending : e.addresses;
    if (any.empty()) {
        return;
    }
    const fs::path used = fs::path(any.front().path).parent_path() / kUsedFile;
    ::utimensat(AT_FDCWD, used.c_str(), nullptr, 0);
}

ResidentShape residentShape(unsigned processors, unsigned wanted, std::uint64_t setBytes,
                            std::uint64_t memoryBytes) {
    processors = std::max(1u, processors);
    ResidentShape shape;
    if (wanted > 0) {
        shape.daemons = std::min(wanted, dos::kMostEngineDaemons);
    } else {
        const std::uint64_t each = kDaemonBaseMemory + kDaemonMemoryPerDatByte * setBytes;
        const std::uint64_t fit = memoryBytes / kResidentMemoryShare / each;
        shape.daemons = static_cast<unsigned>(std::clamp<std::uint64_t>(
            std::min<std::uint64_t>(fit, (processors + 1) / 2), 1, dos::kMostEngineDaemons));
    }
    shape.threadsEach = std::max(1u, (processors + shape.daemons - 1) / shape.daemons);
    return shape;
}

}  // namespace scanpm
