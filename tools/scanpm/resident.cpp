// The resident engine (see resident.h).
#include "tools/scanpm/resident.h"

#include <clamav.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "dos/names.h"
#include "dos/settings_file.h"
#include "dos/work_names.h"
#include "host/dat_set.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/spawn.h"
#include "host/tree.h"
#include "tools/scanpm/kernel_wait.h"
#include "tools/scanpm/process_proof.h"
#include "tools/scanpm/resident_place.h"

namespace scanpm {

namespace fs = std::filesystem;
using dos::host::Fd;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kUsedFile = "used";
// The first of the descriptors a keeper and its daemons hold the set's DATs at (3 is the daemons'
// folder, 4 the keeper's base).
constexpr int kFirstDatFd = 5;
// The name every keeper gives itself, which proves it together with its start time.
constexpr const char* kKeeperName = "scanpm-keeper";
// The daemons' folder as each daemon names it: its descriptor 3, which the keeper gives it, so
// whatever became of the folder's name, clamd reads its configuration and makes its socket, log
// and temporary files in the folder the keeper holds.
const fs::path kDaemonFolder = "/proc/self/fd/3";
// The files of the engine's daemon number `i`: clamd-0.sock, clamd-0.conf, ... in its folder.
std::string daemonName(unsigned i, const char* extension) {
    return "clamd-" + std::to_string(i) + extension;
}
fs::path daemonFile(const fs::path& folder, unsigned i, const char* extension) {
    return folder / daemonName(i, extension);
}

bool existsAt(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// clamd makes and removes a folder of its own below its temporary folder for every file it scans:
// on a file system with its journal on a disk, each file then waits on the journal (a loaded scan
// of a tree of many small files took a fifth longer). Where the engine's place is not on the
// memory file system, the daemons' temporary folder is a private folder there, when it has room
// for what each daemon may extract from one file; the daemons' folder holds a link to it, and
// whoever removes the daemons' folder removes it too.
constexpr const char* kMemoryFolder = "/dev/shm";
constexpr const char* kMemoryTempPrefix = "zentis-engine-tmp-";
constexpr std::uint64_t kTempRoomPerDaemon = 256ull << 20;

bool onMemoryFileSystem(int fd) {
    struct statfs sf {};
    return ::fstatfs(fd, &sf) == 0 && sf.f_type == TMPFS_MAGIC;
}

// The memory file system's folder, held, when the daemons' temporary files may go there.
Fd memoryFolderFor(int place, unsigned daemons) {
    if (onMemoryFileSystem(place)) {
        return Fd();  // the place's own folder is as good
    }
    Fd shm(::open(kMemoryFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statvfs sv {};
    if (!shm || !onMemoryFileSystem(shm.get()) || ::fstatvfs(shm.get(), &sv) != 0 ||
        static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize <
            static_cast<std::uint64_t>(daemons) * kTempRoomPerDaemon) {
        return Fd();
    }
    return shm;
}

// The daemons' temporary folder "tmp" in `folder`: a link to a private folder of the memory file
// system (made beneath its handle under a random name, mode 0700), or a folder of its own.
bool makeTempFolder(int place, int folder, unsigned daemons) {
    if (const Fd shm = memoryFolderFor(place, daemons)) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::string name = kMemoryTempPrefix + dos::worknames::randomPart();
            if (::mkdirat(shm.get(), name.c_str(), 0700) != 0) {
                if (errno == EEXIST) {
                    continue;
                }
                break;
            }
            const std::string target = std::string(kMemoryFolder) + "/" + name;
            if (::symlinkat(target.c_str(), folder, "tmp") == 0) {
                return true;
            }
            ::unlinkat(shm.get(), name.c_str(), AT_REMOVEDIR);
            break;
        }
    }
    return ::mkdirat(folder, "tmp", 0700) == 0;
}

// Enters only a folder of this user's own.
class OwnFolderRemoval : public dos::host::TreeRemoval {
  public:
    bool mayEnter(int, const struct stat& st, const std::string& shown) override {
        return shown != top_ || st.st_uid == ::geteuid();
    }
    explicit OwnFolderRemoval(std::string top) : top_(std::move(top)) {}

  private:
    std::string top_;
};

// The daemons' folder `name` in the place, with the daemons' temporary folder on the memory file
// system that its link "tmp" leads to.
void removeDaemonsFolder(int place, const std::string& name) {
    const Fd folder(::openat(place, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    char target[256];
    const ssize_t n = folder ? ::readlinkat(folder.get(), "tmp", target, sizeof target - 1) : -1;
    if (n > 0) {
        const fs::path linked(std::string(target, static_cast<size_t>(n)));
        const std::string leaf = linked.filename().string();
        if (linked.parent_path() == kMemoryFolder && leaf.starts_with(kMemoryTempPrefix)) {
            const Fd shm(::open(kMemoryFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (shm) {
                OwnFolderRemoval own(leaf);
                dos::host::removeTree(shm.get(), leaf, own, leaf);
            }
        }
    }
    dos::host::removeTree(place, name);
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
           "\nTemporaryDirectory " + (folder / "tmp").string() +
           "\nOfficialDatabaseOnly no\nSelfCheck 0\nIdleTimeout 120\nCommandReadTimeout 30\n"
           "MaxQueue " +
           std::to_string(std::max(100u, 4 * r.threads)) + "\n" + scanSettings(r);
}

bool answers(const DaemonAddress& a, int timeoutMs) {
    std::string error;
    auto s = DaemonSession::open(a, timeoutMs, error);
    return s && s->version(error, timeoutMs).has_value();
}

// Whether daemon `i`, whose socket is in the daemons' folder `folder`, answers within `timeoutMs`.
// clamd makes its socket a moment before it listens on it: a daemon that refuses is asked again
// until it answers, or its keeper has marked it ended (a stale socket), or the time is up.
bool answersOnceListening(const DaemonAddress& a, int folder, unsigned i, int timeoutMs) {
    const auto deadline = WaitClock::now() + std::chrono::milliseconds(timeoutMs);
    bool up = false;
    KernelWait().folder(folder).until(
        [&] {
            up = answers(a, std::max(1, msUntil(deadline, timeoutMs)));
            return up || existsAt(folder, daemonName(i, ".ended"));
        },
        deadline, nullptr, std::chrono::milliseconds(20));
    return up;
}

// The keeper the state names, proven (see process_proof.h); an empty handle when it is gone or
// its number now names another process.
Fd provenKeeper(const EngineState& s) {
    return provenProcess(s.keeper, s.started, kKeeperName);
}

// A keeper this process started is its child until this process ends: once it has ended (its
// pidfd tells), it is reaped. The keeper of another SCANPM is not this process's to reap.
void reapIfOurs(const Fd& keeper) {
    if (keeper) {
        siginfo_t info{};
        ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(keeper.get()), &info,
                 WEXITED | WNOHANG);
    }
}

// Ends a proven keeper (its daemons end with it) and waits until it is gone; one that does not go
// is killed. False when it is still there.
bool endKeeper(const Fd& keeper) {
    if (!keeper) {
        return true;
    }
    signalProcess(keeper.get(), SIGTERM);
    if (!endedWithin(keeper.get(), 3000)) {
        signalProcess(keeper.get(), SIGKILL);
        if (!endedWithin(keeper.get(), 1000)) {
            return false;
        }
    }
    reapIfOurs(keeper);
    return true;
}

// clamd's complaints in its log, each once, the daemon's own names of the links replaced by the
// DATs' names.
Lines logErrors(const std::string& log,
                const std::vector<std::pair<std::string, std::string>>& names) {
    Lines out;
    std::istringstream in(log);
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

// The daemons of a keeper, each with its pidfd, which tells its end. A daemon that ends is
// marked in their folder, so a scan tells it from one still loading. One that ends once the set
// is loaded leaves the others serving the scan in progress; the next scan finds the engine
// incomplete and starts it again whole.
struct KeptDaemons {
    int folder;  // the daemons' folder
    std::vector<pid_t> pids;
    std::vector<Fd> ends;
    std::vector<bool> reaped;

    bool reapOne(size_t i, bool wait) {
        if (!reaped[i]) {
            reaped[i] = ::waitpid(pids[i], nullptr, wait ? 0 : WNOHANG) == pids[i];
            if (reaped[i]) {
                writeWholeAt(folder, daemonName(static_cast<unsigned>(i), ".ended"), "");
            }
        }
        return static_cast<bool>(reaped[i]);
    }
    bool reap(bool wait) {
        bool all = true;
        for (size_t i = 0; i < pids.size(); ++i) {
            all = reapOne(i, wait) && all;
        }
        return all;
    }
    // Ends those still there (a stopped one too), each given two seconds in all, waited for on
    // its pidfd, before it is killed.
    void end() {
        for (size_t i = 0; i < pids.size(); ++i) {
            if (!reaped[i]) {
                ::kill(pids[i], SIGTERM);
                ::kill(pids[i], SIGCONT);
            }
        }
        const auto deadline = WaitClock::now() + std::chrono::seconds(2);
        for (size_t i = 0; i < pids.size(); ++i) {
            KernelWait()
                .process(ends[i].get())
                .until([&] { return reapOne(i, false); }, deadline, nullptr,
                       std::chrono::milliseconds(10));
        }
        for (size_t i = 0; i < pids.size(); ++i) {
            if (!reaped[i]) {
                ::kill(pids[i], SIGKILL);
            }
        }
        reap(true);
    }
};

// What the keeper watches: the signals it is told (blocked, `signals`), the place and the
// daemons' folder `name` in it (`folder`, as it was when it started), the working folder
// (`held`), and the idle time.
struct KeeperWatch {
    const sigset_t& signals;
    int place;
    const std::string& name;
    int folder;
    const struct stat& folderSt;
    int held;
    unsigned idleSeconds;
};

// Whether the working folder, or the daemons' own, is gone.
bool foldersGone(const KeeperWatch& w) {
    struct stat st {};
    return w.held < 0 || ::fstat(w.held, &st) != 0 || st.st_nlink == 0 ||
           ::fstatat(w.place, w.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
           st.st_ino != w.folderSt.st_ino || st.st_dev != w.folderSt.st_dev;
}

// Whether no scan has used the engine for the idle time. Then, unless a scan holds the lock right
// now, `lock` holds it; it is kept until the daemons are gone, so no scan starts on a daemon
// about to end.
bool idleAndFree(const KeeperWatch& w, PlaceLock& lock) {
    struct stat st {};
    return ::fstatat(w.folder, kUsedFile, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           std::time(nullptr) - st.st_mtime >= static_cast<time_t>(w.idleSeconds) &&
           (lock = PlaceLock::tryExclusive(w.place));
}

// What wakes the keeper: the signals it is told (a signalfd of `set`), and a name made in the
// daemons' folder (the first daemon's socket); once a second has passed it looks whether the
// engine is idle or its folders gone. Kept to the keeper's end: giving up a folder's watch takes
// the kernel a while, and a failure is to be told first.
struct KeeperWake {
    KeeperWake(const sigset_t& set, int folder)
        : signals(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK)) {
        woken.readable(signals.get()).folder(folder);
    }
    Fd signals;
    KernelWait woken;
};

// Keeps the daemons until the keeper is told to end (a signal), they have all ended (or the first
// before it loaded the set), the engine is idle, or its folders are gone. Once the first daemon
// has made its socket, which it does once the set is loaded, `startOthers` starts the others.
// Whether the first loaded the set.
bool watchDaemons(const KeeperWatch& w, KernelWait& woken, KeptDaemons& kept,
                  const std::function<void()>& startOthers, PlaceLock& lock) {
    bool loaded = false;
    bool allEnded = kept.reaped.front();
    while (true) {
        if (!loaded && existsAt(w.folder, daemonName(0, ".sock"))) {
            loaded = true;
            startOthers();
        }
        if (allEnded || (kept.reaped.front() && !loaded)) {
            return loaded;
        }
        int sig = 0;
        const bool came = woken.until(
            [&] {
                const timespec none{0, 0};
                sig = ::sigtimedwait(&w.signals, nullptr, &none);
                return sig > 0 || (!loaded && existsAt(w.folder, daemonName(0, ".sock")));
            },
            WaitClock::now() + std::chrono::seconds(1), nullptr, std::chrono::seconds(1));
        if (sig == SIGCHLD) {
            allEnded = kept.reap(false);
            continue;
        }
        if (sig > 0 || (!came && (foldersGone(w) || idleAndFree(w, lock)))) {
            return loaded;  // told to end, gone, or idle
        }
    }
}

// What the keeper leaves once its daemons have ended: for a first daemon that ended before it was
// ready, its log as failed-NAME for the SCANPM waiting for it; no daemons' folder; and, when the
// state is this engine's and no scan holds the lock, no state either, nor lock and place unless
// a failure is left to be read.
void clearAfter(int place, int base, const std::string& placeName, const std::string& name,
                int folder, bool failedToLoad, PlaceLock lock) {
    if (failedToLoad) {
        writeWholeAt(place, "failed-" + name, readAt(folder, daemonName(0, ".log")));
    }
    removeDaemonsFolder(place, name);
    const auto state = readEngineState(place);
    if (!lock) {
        lock = PlaceLock::tryExclusive(place);
    }
    if (lock && (!state || state->folder == name)) {
        removeEngineState(place);
        if (!failedToLoad) {
            const ResidentPlace own(Fd(base), Fd(place), placeName, {});
            own.giveUp(std::move(lock));
        }
    }
}

// The signals that tell the keeper to end, and SIGCHLD, blocked: the keeper takes them when it
// looks (watchDaemons). SIGPIPE ends it as any process.
sigset_t blockKeeperSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&set, s);
    }
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    return set;
}

// What the keeper is started with: SCANPM's own program again, with this argument first and the
// rest on its command line, and its handles as numbered here.
constexpr int kKeeperPlaceFd = 3, kKeeperBaseFd = 4;
struct KeeperArgs {
    std::string name;       // the daemons' folder in the place
    std::string placeName;  // the place's name in its base
    fs::path clamd;
    fs::path scannerFolder;
    unsigned idleSeconds = 0;
    unsigned count = 0;  // daemons
    unsigned dats = 0;   // DAT handles, at kFirstDatFd on; the start's pipe follows them
};

std::optional<unsigned> countArg(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::stoul(text));
}

// The keeper's arguments (after the hidden first one), and whether its handles are what its
// start gives it: the place and its base folders, the DATs plain files, the pipe a pipe.
std::optional<KeeperArgs> keeperArgs(const std::vector<std::string>& args) {
    if (args.size() != 7) {
        return std::nullopt;
    }
    KeeperArgs k{args[0], args[1], args[2], args[3]};
    const auto idle = countArg(args[4]), count = countArg(args[5]), dats = countArg(args[6]);
    if (!idle || !count || !dats || *count == 0 || *dats > 4096 || k.name.empty() ||
        k.name.find('/') != std::string::npos || k.placeName.empty() || k.clamd.is_relative() ||
        k.scannerFolder.is_relative()) {
        return std::nullopt;
    }
    k.idleSeconds = *idle;
    k.count = *count;
    k.dats = *dats;
    const auto is = [](int fd, mode_t type) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type;
    };
    bool handles = is(kKeeperPlaceFd, S_IFDIR) && is(kKeeperBaseFd, S_IFDIR) &&
                   is(kFirstDatFd + static_cast<int>(k.dats), S_IFIFO);
    for (unsigned i = 0; i < k.dats && handles; ++i) {
        handles = is(kFirstDatFd + static_cast<int>(i), S_IFREG);
    }
    return handles ? std::optional<KeeperArgs>(k) : std::nullopt;
}

// The keeper: owns the engine's daemons from their start to their end (see resident.h). Runs in
// a session of its own, in the root folder, with nothing of SCANPM's open but the handles of the
// place (3, named `placeName` in the base 4) and the DATs (5 on, kept across exec: each daemon
// loads them through its own); everything it touches there it reaches through them, and each
// daemon gets the daemons' folder `name` as its descriptor 3. The first daemon is started alone,
// so the scan waiting for it gets it as soon as one load allows; the others start once it has
// loaded the set, and each scan takes those that are ready.
int runKeeper(const KeeperArgs& k) {
    constexpr int place = kKeeperPlaceFd, base = kKeeperBaseFd;
    // The daemons get neither the place nor its base.
    ::fcntl(place, F_SETFD, FD_CLOEXEC);
    ::fcntl(base, F_SETFD, FD_CLOEXEC);
    const int folder =
        ::openat(place, k.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat folderSt {};
    if (folder < 0 || ::fstat(folder, &folderSt) != 0) {
        return 1;
    }
    const sigset_t set = blockKeeperSignals();
    KeptDaemons kept{folder, {}, {}, {}};
    const auto startDaemon = [&](unsigned i) {
        // The daemons' folder as its descriptor 3, through which it reaches all its files; the
        // DATs stay at their numbers. A keeper that is killed takes its daemons with it.
        dos::host::Program d;
        d.path = k.clamd.string();
        d.args = {"clamd", "-c", daemonFile(kDaemonFolder, i, ".conf").string()};
        d.keep = {folder};
        d.parentDeathSignal = SIGTERM;
        const auto started = dos::host::start(d);
        const pid_t daemon = started ? *started : -1;
        kept.pids.push_back(daemon);
        kept.ends.emplace_back(daemon > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, daemon, 0))
                                          : -1);
        kept.reaped.push_back(daemon < 0);
        if (daemon < 0) {
            writeWholeAt(folder, daemonName(i, ".ended"), "");
        }
    };
    startDaemon(0);
    const int held = ::open(k.scannerFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const KeeperWatch watch{set, place, k.name, folder, folderSt, held, k.idleSeconds};
    KeeperWake wake(set, folder);  // to the keeper's end
    PlaceLock lock;  // held exclusive from the moment the keeper ends the daemons for being idle
    const bool loaded = watchDaemons(
        watch, wake.woken, kept,
        [&] {
            for (unsigned i = 1; i < k.count; ++i) {
                startDaemon(i);
            }
        },
        lock);
    const bool failedToLoad = kept.reaped.front() && !loaded;
    kept.end();
    clearAfter(place, base, k.placeName, k.name, folder, failedToLoad, std::move(lock));
    return 0;
}

// How long a SCANPM waits for the keeper it started to name itself.
constexpr int kKeeperNamingMs = 10000;

// Starts the keeper of new daemons in the place's folder `name`: SCANPM's own program, from a
// held handle of it, in a session of its own; its process id, or -1 with errno set. The keeper
// names itself before it writes to the pipe, so once it has it can be proven.
pid_t startKeeper(const ResidentPlace& place, const std::string& name, const ResidentRequest& r,
                  const std::vector<Fd>& dats) {
    const Fd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int fds[2];
    if (!self || !null || ::pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    const Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);
    dos::host::Program p;
    p.path = "/proc/self/exe";
    p.file = self.get();
    p.args = {"scanpm",
              kKeeperArgument,
              name,
              place.name(),
              r.clamd.string(),
              r.scannerFolder.string(),
              std::to_string(r.idleSeconds),
              std::to_string(r.daemons),
              std::to_string(dats.size())};
    p.keep = {place.fd(), place.base()};
    for (const Fd& d : dats) {
        p.keep.push_back(d.get());
    }
    p.keep.push_back(writeEnd.get());
    p.in = p.out = p.err = null.get();
    p.newSession = true;
    p.closeOthers = true;
    // Nothing keeps the working folder busy (a disk could not be unmounted under it).
    p.cwd = "/";
    const auto started = dos::host::start(p);
    writeEnd.reset();
    if (!started) {
        errno = started.error();
        return -1;
    }
    pollfd ready{readEnd.get(), POLLIN, 0};
    char named = 0;
    int polled;
    while ((polled = ::poll(&ready, 1, kKeeperNamingMs)) < 0 && errno == EINTR) {
    }
    if (polled == 1 && ::read(readEnd.get(), &named, 1) == 1) {
        return *started;
    }
    // Ended, or never named itself: this process's child, so its number is still its own.
    if (polled == 0) {
        ::kill(*started, SIGKILL);
    }
    dos::host::wait(*started);
    errno = polled == 0 ? ETIMEDOUT : ECHILD;
    return -1;
}

// Why an engine this scan started ended before a daemon was ready: clamd's complaints in the
// first daemon's log (which the keeper leaves as failed-NAME), the DATs named for their links.
// Taken under the place's exclusive lock, and the place given up with nothing left in it.
Lines startFailure(ResidentPlace& place, PlaceLock lock, const Fd& keeper, const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& names,
                   const fs::path& clamd) {
    const std::string failed = "failed-" + name;
    KernelWait()
        .process(keeper.get())
        .folder(place.fd())
        .until([&] { return endedWithin(keeper.get(), 0) || existsAt(place.fd(), failed); },
               WaitClock::now() + std::chrono::seconds(1));
    Lines why = logErrors(readAt(place.fd(), failed), names);
    ::unlinkat(place.fd(), failed.c_str(), 0);
    place.removeState();
    // The keeper ends once it has removed the daemons' folder, which it does at once (its daemon
    // has ended): waited for long enough for a machine under load.
    endedWithin(keeper.get(), 5000);
    reapIfOurs(keeper);
    place.giveUp(std::move(lock));
    if (why.empty()) {
        // Nothing said of a DAT: clamd itself did not start.
        return Lines{"The resident engine's clamd (" + clamd.string() +
                     ") ended before it was ready, with no error in its log."};
    }
    Lines lines = {"The DAT files cannot be loaded by the resident engine (clamd)."};
    lines.insert(lines.end(), why.begin(), why.end());
    return lines;
}

}  // namespace

int residentKeeperMain(const std::vector<std::string>& args) {
    const auto k = keeperArgs(args);
    if (!k) {
        return 1;
    }
    // Named first: the SCANPM waiting on the pipe proves it by this name once it has written.
    ::prctl(PR_SET_NAME, kKeeperName);
    const int pipe = kFirstDatFd + static_cast<int>(k->dats);
    const char named = 1;
    const bool told = ::write(pipe, &named, 1) == 1;
    ::close(pipe);
    return told ? runKeeper(*k) : 1;
}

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

namespace {

using LinkNames = std::vector<std::pair<std::string, std::string>>;

const Lines kInterrupted = {"Interrupted by Ctrl-Break while the DAT files were loaded."};

// The lines of a step of a start that failed, with errno's text, read at once.
Lines failedWith(const std::string& what) {
    return {what + std::string(std::strerror(errno)) + "."};
}

// One scan's use of the resident engine (see useResident): the place, the engine it finds or
// starts, and the request it serves.
class ResidentUse {
  public:
    ResidentUse(const ResidentRequest& r, const std::function<bool()>& stopped, ResidentPlace place)
        : r_(r), stopped_(stopped), key_(keyOf(r)) {
        e_.place = std::move(place);
    }

    std::variant<ResidentEngine, Lines> run();

  private:
    ResidentPlace& place() { return e_.place; }
    std::variant<ResidentEngine, Lines> ready();
    bool readyIn(const std::string& folder, unsigned count, int timeoutMs);
    bool fits(const std::optional<EngineState>& s);
    void clearOld(const std::optional<EngineState>& old);
    std::variant<ResidentEngine, Lines> start();
    std::optional<Lines> makeFolder(const std::string& name, Fd& folder);
    std::optional<Lines> linkDats(const std::string& name, int folder, EngineState& s,
                                  LinkNames& names);
    std::optional<Lines> writeSettings(int folder);
    Lines refused(const std::string& name, Lines lines);
    std::variant<ResidentEngine, Lines> loading(const std::string& name, LinkNames names,
                                                Fd keeper);
    std::variant<ResidentEngine, Lines> waitForFirst(const std::string& name, int folder,
                                                     const LinkNames& names, const Fd& keeper);

    const ResidentRequest& r_;
    const std::function<bool()>& stopped_;
    const std::string key_;
    ResidentEngine e_;
    std::vector<Fd> dats_;  // the set's DATs as they were taken, in the order of their links
};

// The engine's daemons that answer, into the engine; false when one has ended or does not answer
// (a daemon that is gone is marked ended by its keeper at once; one that hangs is replaced). One
// that has no socket yet is still loading: it is left to the next scan. Their sockets are reached
// through the place's handle.
bool ResidentUse::readyIn(const std::string& folder, unsigned count, int timeoutMs) {
    e_.addresses.clear();
    e_.pending.clear();
    e_.loading = 0;
    const Fd held(
        ::openat(place().fd(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<unsigned> listening;  // the daemons with a socket, by number
    for (unsigned i = 0; i < count; ++i) {
        DaemonAddress a;
        a.path = place().through(folder + "/" + daemonName(i, ".sock"));
        if (existsAt(place().fd(), folder + "/" + daemonName(i, ".ended"))) {
            return false;
        }
        if (!existsAt(place().fd(), folder + "/" + daemonName(i, ".sock"))) {
            ++e_.loading;
            e_.pending.push_back(std::move(a));
            continue;
        }
        listening.push_back(i);
        e_.addresses.push_back(std::move(a));
    }
    // All are asked at once, and their answers read after, so that many daemons take the time of
    // one (without a thread: the local engine may yet load the set on this one). One that
    // refuses the connection is asked again, one at a time, until it listens.
    std::vector<std::unique_ptr<DaemonSession>> sessions(listening.size());
    std::vector<unsigned long> asked(listening.size(), 0);
    std::string error;
    for (size_t k = 0; k < listening.size(); ++k) {
        sessions[k] = DaemonSession::open(e_.addresses[k], timeoutMs, error);
        asked[k] = sessions[k] ? sessions[k]->askVersion(error, timeoutMs) : 0;
    }
    for (size_t k = 0; k < listening.size(); ++k) {
        if (sessions[k]) {
            if (asked[k] == 0 || !sessions[k]->versionAnswer(asked[k], error, timeoutMs)) {
                return false;
            }
        } else if (!answersOnceListening(e_.addresses[k], held.get(), listening[k], timeoutMs)) {
            return false;
        }
    }
    return !e_.addresses.empty();
}

// Whether the engine of the state `s` serves this request. A scan that need not wait also takes
// an engine whose daemons are all still loading.
bool ResidentUse::fits(const std::optional<EngineState>& s) {
    if (!s || s->key != key_ || !provenKeeper(*s)) {
        return false;
    }
    return readyIn(s->folder, s->daemons, 2000) ||
           (!r_.waitForFirst && e_.addresses.empty() && e_.loading == s->daemons);
}

// The engine ready for the scan, its lock held shared, marked as used.
std::variant<ResidentEngine, Lines> ResidentUse::ready() {
    e_.lock.share();
    markResidentUsed(e_);
    return std::move(e_);
}

std::variant<ResidentEngine, Lines> ResidentUse::run() {
    std::string error;
    // A daemon that fits is used under the shared lock, as other scans may use it too.
    e_.lock = place().lock(r_.scannerFolder, true, stopped_, error);
    if (!e_.lock) {
        return stopped_() ? kInterrupted : Lines{error};
    }
    if (auto s = place().state(); fits(s)) {
        e_.keeper = s->keeper;
        e_.dats = s->dats;
        return ready();
    }
    e_.lock = PlaceLock();
    e_.lock = place().lock(r_.scannerFolder, false, stopped_, error);
    if (!e_.lock) {
        return stopped_() ? kInterrupted : Lines{error};
    }
    const auto old = place().state();
    if (fits(old)) {
        e_.keeper = old->keeper;
        e_.dats = old->dats;
        return ready();
    }
    clearOld(old);
    return start();
}

// What is left of an engine that does not fit: its keeper ended, its daemons' folder, state and
// records of failure removed.
void ResidentUse::clearOld(const std::optional<EngineState>& old) {
    if (old) {
        // Only a keeper proven to be the one the state names is ended; a number given to
        // another process since is left alone.
        endKeeper(provenKeeper(*old));
        removeDaemonsFolder(place().fd(), old->folder);
    }
    place().removeState();
    for (const auto& name : dos::host::listNames(place().fd())) {
        if (name.rfind("failed-", 0) == 0) {
            ::unlinkat(place().fd(), name.c_str(), 0);
        }
    }
}

// A start that comes to nothing leaves nothing: the lines are made (errno read) first.
Lines ResidentUse::refused(const std::string& name, Lines lines) {
    removeDaemonsFolder(place().fd(), name);
    place().giveUp(std::move(e_.lock));
    return lines;
}

// The new daemons' folder `name`, with the folders of the database links and the daemons'
// temporary files: clamd finds nothing in a file it scans when it cannot make its folder for it,
// so it gets one of its own.
std::optional<Lines> ResidentUse::makeFolder(const std::string& name, Fd& folder) {
    removeDaemonsFolder(place().fd(), name);
    if (::mkdirat(place().fd(), name.c_str(), 0700) != 0) {
        return failedWith("The resident engine's folder cannot be made: ");
    }
    folder =
        Fd(::openat(place().fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || ::mkdirat(folder.get(), "db", 0700) != 0 ||
        !makeTempFolder(place().fd(), folder.get(), r_.daemons)) {
        return failedWith("The resident engine's folder cannot be made: ");
    }
    return std::nullopt;
}

// The database links, one per DAT under its format's extension, each DAT examined first, and
// its signatures counted into `s`; `names` gets clamd's names of the links with the DATs' own.
std::optional<Lines> ResidentUse::linkDats(const std::string& name, int folder, EngineState& s,
                                           LinkNames& names) {
    if (r_.set.empty()) {
        return Lines{"No DAT files (*.DAT) were found in the scanner's folder " +
                     r_.scannerFolder.string() + ": there are no virus signatures to scan with."};
    }
    const Fd db(::openat(folder, "db", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const fs::path folderPath = place().path() / name;
    for (const auto& dat : r_.set) {
        dos::host::Fd held;
        auto examined = examineDat(dat, r_.sizeLimit, nullptr, held);
        if (stopped_()) {
            return kInterrupted;
        }
        if (auto* lines = std::get_if<Lines>(&examined)) {
            return *lines;
        }
        const std::string& format = std::get<std::string>(examined);
        const std::string linkName = "dat" + std::to_string(s.dats.size()) + format;
        // Each daemon loads the DAT through the handle taken here, which it gets as its own
        // descriptor: a daemon that starts after a swap of the set still loads this set.
        const std::string target =
            "/proc/self/fd/" + std::to_string(kFirstDatFd + static_cast<int>(dats_.size()));
        if (!db || ::symlinkat(target.c_str(), db.get(), linkName.c_str()) != 0) {
            return failedWith(dos::upper(dat.name) + " cannot be linked: ");
        }
        // Counted here through a link of its own to this process's handle: the engine knows a
        // DAT's format by the extension of the name it is given.
        unsigned count = 0;
        const std::string countName = "count" + format;
        const std::string ours = "/proc/self/fd/" + std::to_string(held.get());
        if (::symlinkat(ours.c_str(), folder, countName.c_str()) != 0 ||
            cl_countsigs(place().through(name + "/" + countName).c_str(), CL_COUNTSIGS_ALL,
                         &count) != CL_SUCCESS) {
            count = 0;
        }
        ::unlinkat(folder, countName.c_str(), 0);
        dats_.push_back(std::move(held));
        s.dats.push_back({dat.name, format.substr(1), count});
        names.emplace_back((folderPath / "db" / linkName).string(), dos::upper(dat.name));
        names.emplace_back((kDaemonFolder / "db" / linkName).string(), dos::upper(dat.name));
        names.emplace_back(linkName, dos::upper(dat.name));
    }
    return std::nullopt;
}

// The daemons' configurations, and the file whose time says when the engine was last used.
std::optional<Lines> ResidentUse::writeSettings(int folder) {
    bool written = writeWholeAt(folder, kUsedFile, "");
    for (unsigned i = 0; i < r_.daemons && written; ++i) {
        written = writeWholeAt(folder, daemonName(i, ".conf"), configText(r_, kDaemonFolder, i));
    }
    if (!written) {
        return failedWith("The resident engine's settings cannot be written: ");
    }
    return std::nullopt;
}

// A new engine, under the exclusive lock: its folder, links and settings, its keeper started and
// proven, and its state written.
std::variant<ResidentEngine, Lines> ResidentUse::start() {
    const std::string name =
        "daemon-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
    Fd folder;
    EngineState s;
    s.folder = name;
    s.key = key_;
    s.daemons = r_.daemons;
    LinkNames names;
    if (auto lines = makeFolder(name, folder)) {
        return refused(name, *lines);
    }
    if (auto lines = linkDats(name, folder.get(), s, names)) {
        return refused(name, *lines);
    }
    if (auto lines = writeSettings(folder.get())) {
        return refused(name, *lines);
    }
    s.keeper = startKeeper(place(), name, r_, dats_);
    const auto started = processStart(s.keeper, kKeeperName);
    Fd keeper = started ? provenProcess(s.keeper, *started, kKeeperName) : Fd();
    if (!keeper) {
        const int why = errno;
        // The keeper is this process's child: its number is its own until it is reaped.
        if (s.keeper > 0 && dos::host::waitWithin(s.keeper, 0).has_value()) {
            // The keeper came and went before it could be looked at: its clamd ended at once,
            // and it has already cleared its folder. Why is read as for any start that comes to
            // nothing; no process is waited for or signalled.
            return startFailure(place(), std::move(e_.lock), Fd(), name, names, r_.clamd);
        }
        return refused(
            name,
            {"The resident engine cannot be started: " + std::string(std::strerror(why)) + "."});
    }
    s.started = *started;
    if (!place().writeState(s)) {
        const int why = errno;
        endKeeper(keeper);
        return refused(name, {"The resident engine's state cannot be written: " +
                              std::string(std::strerror(why)) + "."});
    }
    e_.keeper = s.keeper;
    e_.dats = s.dats;
    e_.started = true;
    if (!r_.waitForFirst) {
        return loading(name, std::move(names), std::move(keeper));
    }
    return waitForFirst(name, folder.get(), names, keeper);
}

// The engine just started, for a scan that begins without it: each daemon joins once it has
// loaded the set. The lock is still held alone: see shareResident.
std::variant<ResidentEngine, Lines> ResidentUse::loading(const std::string& name, LinkNames names,
                                                         Fd keeper) {
    e_.addresses.clear();
    e_.pending.clear();
    for (unsigned i = 0; i < r_.daemons; ++i) {
        DaemonAddress a;
        a.path = place().through(name + "/" + daemonName(i, ".sock"));
        e_.pending.push_back(std::move(a));
    }
    e_.loading = r_.daemons;
    e_.folder = name;
    e_.linkNames = std::move(names);
    e_.keeperHandle = std::move(keeper);
    markResidentUsed(e_);
    return std::move(e_);
}

// Waits until the first daemon answers with the new set (the others start once it has loaded
// it); Ctrl-C leaves it loading for the next scan. A daemon that ends instead says why in its log.
// It is woken by the socket made in the daemons' folder, the keeper's end, or its record of the
// failure in the place.
std::variant<ResidentEngine, Lines> ResidentUse::waitForFirst(const std::string& name, int folder,
                                                              const LinkNames& names,
                                                              const Fd& keeper) {
    const std::string failed = "failed-" + name;
    DaemonAddress first;
    first.path = place().through(name + "/" + daemonName(0, ".sock"));
    bool up = false;
    bool ended = false;
    KernelWait()
        .process(keeper.get())
        .folder(folder)
        .folder(place().fd())
        .until(
            [&] {
                up = existsAt(folder, daemonName(0, ".sock")) && answers(first, 1000);
                ended = !up && (endedWithin(keeper.get(), 0) || existsAt(place().fd(), failed));
                return up || ended;
            },
            kNoDeadline, stopped_);
    if (ended) {
        return startFailure(place(), std::move(e_.lock), keeper, name, names, r_.clamd);
    }
    if (!up) {
        return kInterrupted;  // the lock goes with the engine
    }
    if (!readyIn(name, r_.daemons, 1000)) {
        e_.addresses = {first};  // another one ended already: this scan does without
        e_.pending.clear();
        e_.loading = 0;
    }
    return ready();
}

}  // namespace

std::variant<ResidentEngine, Lines> useResident(const ResidentRequest& r,
                                                const std::function<bool()>& stopped) {
    auto opened = openResidentPlace(r.scannerFolder, true);
    if (auto* why = std::get_if<std::string>(&opened)) {
        return Lines{*why};
    }
    return ResidentUse(r, stopped, std::move(std::get<ResidentPlace>(opened))).run();
}

void shareResident(ResidentEngine& e) {
    e.lock.share();
}

std::optional<Lines> residentStartFailure(ResidentEngine& e, const ResidentRequest& r) {
    if (!e.started || !e.addresses.empty() || !e.keeperHandle || e.place.fd() < 0 ||
        !(endedWithin(e.keeperHandle.get(), 0) || existsAt(e.place.fd(), "failed-" + e.folder))) {
        return std::nullopt;
    }
    return startFailure(e.place, std::move(e.lock), e.keeperHandle, e.folder, e.linkNames, r.clamd);
}

namespace {

// What an ended engine of the state `s` leaves in the place, cleared under its exclusive lock
// `lock`, and the place given up: the state, the daemons' folder and its record of failure.
void clearEnded(const ResidentPlace& place, const std::optional<EngineState>& s, PlaceLock lock) {
    place.removeState();
    if (s && !s->folder.empty()) {
        removeDaemonsFolder(place.fd(), s->folder);
        ::unlinkat(place.fd(), ("failed-" + s->folder).c_str(), 0);
    }
    place.giveUp(std::move(lock));
}

}  // namespace

void abandonResident(ResidentEngine& e) {
    const ResidentPlace& place = e.place;
    if (place.fd() < 0) {
        e.lock = PlaceLock();
        return;
    }
    const auto s = place.state();
    if (s) {
        // The keeper this scan started, proven before it is signalled.
        endKeeper(provenKeeper(*s));
    }
    clearEnded(place, s, std::move(e.lock));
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

std::string stopResident(const fs::path& scannerFolder) {
    bool missing = false;
    auto opened = openResidentPlace(scannerFolder, false, &missing);
    if (auto* why = std::get_if<std::string>(&opened)) {
        return missing ? "No resident engine runs for this folder." : *why;
    }
    const ResidentPlace& place = std::get<ResidentPlace>(opened);
    // A scan holds the place's lock shared for as long as it uses the engine (another copy of
    // the program in the same folder): the engine is left to it, and its keeper ends it once it
    // is idle. Held from here on, the lock keeps a new scan from taking the engine being ended.
    PlaceLock lock = place.tryLock();
    if (!lock) {
        return "The resident engine is in use by another scan: it ends once it has been idle "
               "for ENGINE_IDLE seconds.";
    }
    const auto state = place.state();
    if (!state) {
        return "No resident engine runs for this folder.";
    }
    const Fd keeper = provenKeeper(*state);
    if (!keeper) {
        return "The resident engine has ended already.";
    }
    if (!endKeeper(keeper)) {
        return "The resident engine does not end.";
    }
    // The keeper could not clear the place while the lock was held here: what it left goes now.
    clearEnded(place, state, std::move(lock));
    return "The resident engine has ended.";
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
            std::min<std::uint64_t>(fit, processors), 1, dos::kMostEngineDaemons));
    }
    shape.threadsEach = std::max(1u, (processors + shape.daemons - 1) / shape.daemons);
    return shape;
}

}  // namespace scanpm
