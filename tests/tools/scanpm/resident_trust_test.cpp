// The resident engine against what another user can do and against numbers that name someone
// else: a folder planted for the victim where the engine's folder used to lie, a keeper whose
// number was given to another process, a place that is not the user's own, and temporary folders
// that are full or read-only. Each run of SCANPM here is a real one; where the resident engine
// cannot start, the scan is made by the local engine and finds what it finds. The tests of two
// users make throwaway local users (they need root) and remove them at the end.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/tools/scanpm/samples.h"
#include "tests/tools/scanpm/scanpm_process.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/proc_stat.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/zip_writer.h"
#include "tools/scanpm/resident_place.h"

namespace residenttrust {
namespace {

using namespace scanpmtest;
namespace fs = std::filesystem;
using zentis::testing::readWholeFile;
using zentis::testing::waitUntil;
using namespace std::chrono_literals;

const char* const kClamd = "/usr/sbin/clamd";

// Runs a program quietly; its exit status, or -1.
int quietly(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> a;
        for (const auto& s : argv) {
            a.push_back(const_cast<char*>(s.c_str()));
        }
        a.push_back(nullptr);
        ::execvp(a[0], a.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A local user made for one test, and removed with its home when the test ends, passed or not.
class ThrowawayUser {
  public:
    ThrowawayUser(const std::string& name, const fs::path& home) : name_(name) {
        // useradd waits for nobody: another copy of the suite holding the password files' lock
        // makes it fail at once, so it is tried again.
        made_ = static_cast<bool>(waitUntil(
            [&] {
                return quietly({"useradd", "-m", "-d", home.string(), "-s", "/usr/sbin/nologin",
                                "-U", name}) == 0;
            },
            5s, 100ms));
        if (const passwd* pw = made_ ? ::getpwnam(name.c_str()) : nullptr) {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        } else {
            made_ = false;
        }
    }
    ~ThrowawayUser() {
        if (made_) {
            waitUntil([&] { return quietly({"userdel", "-r", "-f", name_}) == 0; }, 5s, 100ms);
        }
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;
    bool made() const { return made_; }
    uid_t uid = 0;
    gid_t gid = 0;

  private:
    std::string name_;
    bool made_ = false;
};

// Who a process runs as: the test's own user when `uid` is not set.
struct As {
    std::optional<uid_t> uid;
    gid_t gid = 0;
};

// Becomes `as`, in a child process.
void become(const As& as) {
    if (as.uid) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(*as.uid) != 0) {
            ::_exit(126);
        }
    }
}

// A process that waits to be ended, run as `as`; with `ignoreTerm` it ignores SIGTERM, and with a
// `name` it takes that name. A child of the test's, ended and reaped when the object goes.
class Bystander {
  public:
    Bystander(const As& as, bool ignoreTerm, const char* name = nullptr) : pid_(::fork()) {
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            become(as);
            if (ignoreTerm) {
                ::signal(SIGTERM, SIG_IGN);
            }
            if (name != nullptr) {
                ::prctl(PR_SET_NAME, name);
            }
            while (true) {
                ::pause();
            }
        }
        std::this_thread::sleep_for(50ms);  // settled as itself
    }
    ~Bystander() {
        if (stillThere()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;
    pid_t pid() const { return pid_; }
    // Whether it is still there; once it is not, it is reaped, and its number is never used again.
    bool stillThere() {
        if (!reaped_ && pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) {
            reaped_ = true;
        }
        return !reaped_ && pid_ > 0;
    }

  private:
    pid_t pid_;
    bool reaped_ = false;
};

// Runs `f` when it goes, whatever way the test leaves.
struct Cleanup {
    std::function<void()> f;
    ~Cleanup() { f(); }
};

// The start time of a process, as the one reader of /proc/PID/stat tells it.
unsigned long long startTime(pid_t pid) {
    const auto stat = dos::host::procStat(pid);
    return stat ? stat->startTime : 0;
}

class ResidentTrust : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(kClamd, X_OK) != 0) {
            GTEST_SKIP() << "clamd is not installed (" << kClamd
                         << "): the resident engine's tests are skipped";
        }
        dir_.emplace("scanpmtrust");
        root_ = dir_->path();
        work_ = root_ / "ZENTIS";
        installScanner(work_);
        write("TREE/EICAR.COM", kEicar);
        write("TREE/CLEAN.EXE", std::string(4096, 'x'));
        write("TREE/SUB/STONED.EXE", "MZ" + std::string(100, '\0') + kStoned);
        write("TREE/SUB/ARCH.ZIP", zentis::testing::zipBytes({{"INNER.COM", kEicar}}));
        settings("");
    }
    void TearDown() override {
        if (root_.empty()) {
            return;
        }
        // The bases the scans made in the temporary folder go, by the records in the homes.
        for (const auto& e : fs::directory_iterator(root_)) {
            std::string base = readWholeFile(e.path() / ".zentis-engine");
            if (base.rfind("/tmp/zentis-engine-", 0) == 0 && base.back() == '\n') {
                base.pop_back();
                zentis::testing::removeTree(base);
            }
        }
        // Every keeper of this test's scanner ends (its daemons go with it).
        const fs::path scanner = work_ / "SCANPM.EXE";
        for (const auto& p : fs::directory_iterator("/proc")) {
            std::error_code ec;
            if (fs::read_symlink(p.path() / "exe", ec) == scanner) {
                ::kill(std::atoi(p.path().filename().c_str()), SIGKILL);
            }
        }
    }

    void write(const std::string& rel, const std::string& bytes) {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    void settings(const std::string& engine) {
        std::ofstream(work_ / "ZENTIS.INI") << "DRIVE_C=..\n"
                                            << (engine.empty() ? "" : "ENGINE=" + engine + "\n");
    }
    // A private folder of the test's (mode 0700), made anew.
    fs::path privateFolder(const std::string& rel) {
        const fs::path p = root_ / rel;
        fs::create_directories(p);
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    // SCANPM with `args`, after `prefix`, as `as`, with the environment changed by `env` (a
    // variable without a value is taken out).
    Outcome scanpm(const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& env, const As& as = {},
                   const std::vector<std::string>& prefix = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return {};
        }
        std::vector<std::string> argv = prefix;
        argv.push_back((work_ / "SCANPM.EXE").string());
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            for (const char* name : {"ZENTIS_HOME", "ZENTIS_ENGINE", "ZENTIS_SETTINGS",
                                     "XDG_RUNTIME_DIR", "TMPDIR", "ZENTIS_CLAMD"}) {
                ::unsetenv(name);
            }
            for (const auto& [name, value] : env) {
                if (value) {
                    ::setenv(name.c_str(), value->c_str(), 1);
                } else {
                    ::unsetenv(name.c_str());
                }
            }
            become(as);
            if (::chdir(work_.c_str()) != 0) {
                ::_exit(127);
            }
            std::vector<char*> a;
            for (auto& s : argv) {
                a.push_back(s.data());
            }
            a.push_back(nullptr);
            ::execvp(a[0], a.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        Outcome r;
        r.out = drain(fds[0]);
        r.status = finish(pid);
        return r;
    }

    std::string report() const { return readWholeFile(work_ / "SCANPM.LOG"); }
    // The report from its first finding on: what every engine must agree on.
    std::string findings() const {
        const std::string log = report();
        const size_t at = log.find("\r\n\r\n");
        return at == std::string::npos ? log : log.substr(at);
    }
    // What the local engine finds in the tree with `args`, in an ordinary environment.
    std::pair<Outcome, std::string> localFindings(const std::vector<std::string>& args) {
        settings("local");
        const Outcome r = scanpm(args, {{"HOME", privateFolder("home-local").string()}});
        settings("");
        return {r, findings()};
    }

    std::optional<zentis::testing::TempDir> dir_;
    fs::path root_, work_;
};

// The folder SCANPM used to keep its engine in, at a name anyone could work out: B makes it for
// A, with a keeper.pid and a state naming a process of A's (root's too, as A). A's scans use the
// resident engine all the same, in a place B cannot reach, and ending A's engine signals nothing
// of B's making.
TEST_F(ResidentTrust, AFolderAnotherUserPlantedNeitherStopsTheScanNorEndsAProcess) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "two throwaway users need root";
    }
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const std::string tag = std::to_string(::getpid());
    const ThrowawayUser a("ztva" + tag, root_ / "home-a");
    const ThrowawayUser b("ztvb" + tag, root_ / "home-b");
    if (!a.made() || !b.made()) {
        GTEST_SKIP() << "useradd cannot make throwaway users here";
    }
    struct Victim {
        const char* who;
        As as;
        fs::path home;
    };
    for (const Victim& v : {Victim{"a throwaway user", {a.uid, a.gid}, root_ / "home-a"},
                            Victim{"root", {}, privateFolder("home-root")}}) {
        SCOPED_TRACE(v.who);
        const uid_t uid = v.as.uid.value_or(0);
        // A owns the working folder and the tree, as a user's own scanner.
        for (const auto& e : fs::recursive_directory_iterator(root_ / "ZENTIS")) {
            ::lchown(e.path().c_str(), uid, v.as.gid);
        }
        for (const auto& e : fs::recursive_directory_iterator(root_ / "TREE")) {
            ::lchown(e.path().c_str(), uid, v.as.gid);
        }
        ::chown(work_.c_str(), uid, v.as.gid);
        ::chown((root_ / "TREE").c_str(), uid, v.as.gid);
        Bystander victim(v.as, false);
        // The old name: the user's number and an FNV-1a hash of the scanner's folder.
        std::uint64_t h = 1469598103934665603ull;
        for (unsigned char c : fs::canonical(work_).string()) {
            h = (h ^ c) * 1099511628211ull;
        }
        char name[80];
        std::snprintf(name, sizeof name, "/tmp/zentis-engine-%u-%016llx", uid,
                      static_cast<unsigned long long>(h));
        const fs::path planted = name;
        fs::remove_all(planted);
        const Cleanup unplant{[&] { fs::remove_all(planted); }};
        const pid_t planter = ::fork();
        if (planter == 0) {
            become({b.uid, b.gid});
            ::mkdir(planted.c_str(), 0700);
            const std::string text = std::to_string(victim.pid()) + "\n";
            std::ofstream(planted / "keeper.pid") << text;
            std::ofstream(planted / "state")
                << "keeper " << victim.pid() << "\ndaemons 1\nfolder d\nkey k\n";
            ::_exit(0);
        }
        ASSERT_EQ(finish(planter), 0);
        const std::map<std::string, std::optional<std::string>> env = {{"HOME", v.home.string()}};
        const Outcome scan = scanpm({"C:\\TREE", "/SUB", "/REPORT=SCANPM.LOG"}, env, v.as);
        EXPECT_EQ(scan.status, 1) << scan.out;
        EXPECT_NE(report().find("Engine: resident clamd"), std::string::npos) << report();
        EXPECT_NE(report().find("C:\\TREE\\EICAR.COM  Infected"), std::string::npos) << report();
        // The engine's place is the user's own, named nowhere another user could work it out.
        const std::string base = readWholeFile(v.home / ".zentis-engine");
        EXPECT_EQ(base.rfind("/tmp/zentis-engine-", 0), 0u) << base;
        struct stat st {};
        ASSERT_EQ(::lstat(base.substr(0, base.size() - 1).c_str(), &st), 0) << base;
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        const Outcome stop = scanpm({"/STOPENGINE"}, env, v.as);
        EXPECT_NE(stop.out.find("The resident engine has ended."), std::string::npos) << stop.out;
        EXPECT_TRUE(victim.stillThere()) << "the process the planted files name was ended";
        EXPECT_EQ(readWholeFile(planted / "keeper.pid"), std::to_string(victim.pid()) + "\n");
        if (base.size() > 1) {
            zentis::testing::removeTree(base.substr(0, base.size() - 1));
        }
    }
}

// The keeper the engine's state names has ended and its number now names another process: one
// that ignores SIGTERM, under the keeper's own name with the old start time, or under another
// name. Neither a scan that replaces the engine nor /STOPENGINE signals it.
TEST_F(ResidentTrust, AKeepersNumberGivenToAnotherProcessIsNeverSignalled) {
    const fs::path run = privateFolder("run");
    const std::map<std::string, std::optional<std::string>> env = {
        {"XDG_RUNTIME_DIR", run.string()}, {"HOME", privateFolder("home").string()}};
    // The engine's state, in its folder in the runtime folder.
    const auto stateFile = [&] {
        for (const auto& e : fs::directory_iterator(run)) {
            if (fs::exists(e.path() / "state")) {
                return e.path() / "state";
            }
        }
        return fs::path();
    };
    struct Case {
        const char* what;
        const char* name;   // the stranger's
        bool oldStartTime;  // the state keeps the ended keeper's start time
        bool otherUser;     // the stranger is another user's
    };
    std::vector<Case> cases = {
        {"the keeper's name, another start time", "scanpm-keeper", true, false},
        {"another name, its own start time", "sleeper", false, false}};
    // Where users can be made: another user's process with the keeper's name and its own start
    // time (root may signal it, and must not).
    std::optional<ThrowawayUser> other;
    if (::geteuid() == 0) {
        other.emplace("ztvc" + std::to_string(::getpid()), root_ / "home-other");
        if (other->made()) {
            cases.push_back({"another user's, the keeper's name", "scanpm-keeper", false, true});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome first = scanpm({"C:\\TREE", "/REPORT=SCANPM.LOG"}, env);
        ASSERT_EQ(first.status, 1) << first.out;
        ASSERT_NE(report().find("Engine: resident clamd"), std::string::npos) << report();
        const fs::path state = stateFile();
        ASSERT_FALSE(state.empty()) << "the engine keeps no state in the runtime folder";
        std::string text = readWholeFile(state);
        ASSERT_EQ(text.rfind("keeper ", 0), 0u) << text;
        const pid_t keeper = std::atoi(text.c_str() + 7);
        ASSERT_GT(keeper, 1) << text;
        ::kill(keeper, SIGKILL);
        // Gone, or a zombie that nobody reaps (a container's first process may reap nothing).
        const auto gone = [&] {
            const std::string stat = readWholeFile("/proc/" + std::to_string(keeper) + "/stat");
            const size_t close = stat.rfind(')');
            return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
        };
        waitUntil(gone, 5s);
        Bystander stranger(c.otherUser ? As{other->uid, other->gid} : As{}, true, c.name);
        ASSERT_TRUE(stranger.stillThere());
        // The state now names the stranger, as when the keeper's number is given again.
        const size_t line = text.find("keeper ");
        text.replace(line, text.find('\n', line) - line,
                     "keeper " + std::to_string(stranger.pid()));
        if (!c.oldStartTime) {
            const size_t at = text.find("started ");
            if (at != std::string::npos) {
                text.replace(at, text.find('\n', at) - at,
                             "started " + std::to_string(startTime(stranger.pid())));
            }
        }
        std::ofstream(state, std::ios::trunc) << text;

        const Outcome again = scanpm({"C:\\TREE", "/REPORT=SCANPM.LOG"}, env);
        EXPECT_EQ(again.status, 1) << again.out;
        EXPECT_NE(report().find("Engine: resident clamd, started for this scan"), std::string::npos)
            << report();
        EXPECT_TRUE(stranger.stillThere()) << "the scan that replaced the engine ended a stranger";
        const Outcome stop = scanpm({"/STOPENGINE"}, env);
        EXPECT_NE(stop.out.find("The resident engine has ended."), std::string::npos) << stop.out;
        EXPECT_TRUE(stranger.stillThere()) << "/STOPENGINE ended a stranger";
        // The engine the stranger stood for is gone, and /STOPENGINE on it signals nothing.
        privateFolder(fs::relative(state.parent_path(), root_));
        std::ofstream(state, std::ios::trunc) << text;
        const Outcome none = scanpm({"/STOPENGINE"}, env);
        EXPECT_NE(none.out.find("has ended already"), std::string::npos) << none.out;
        EXPECT_TRUE(stranger.stillThere());
        fs::remove(state);
    }
}

// Where the resident engine cannot start and ENGINE does not ask for it by name, the local engine
// scans: the same findings, the same status, and the header says why. A place that is not the
// user's own is neither read nor written.
TEST_F(ResidentTrust, WhereTheResidentEngineCannotStartTheLocalEngineScans) {
    const auto [local, localReport] = localFindings({"C:\\TREE", "/SUB", "/REPORT=SCANPM.LOG"});
    ASSERT_EQ(local.status, 1) << local.out;
    const bool canMount = ::geteuid() == 0 && quietly({"unshare", "-m", "true"}) == 0;
    const fs::path place = root_ / "run" / scanpm::residentFolderName(work_);
    const std::string root = root_.string();
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::map<std::string, std::optional<std::string>> env;
        std::vector<std::string> prefix;  // a mount namespace where it needs one
        const char* reason;               // what the header says
    };
    const std::vector<Case> cases = {
        {"a folder of mode 0755 in the runtime folder",
         [&] {
             privateFolder("run");
             fs::create_directories(place);
             fs::permissions(place, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
             std::ofstream(place / "state") << "keeper 1\nstarted 1\ndaemons 1\nfolder d\nkey k\n";
         },
         {{"XDG_RUNTIME_DIR", root + "/run"}, {"HOME", root + "/home-a"}},
         {},
         "has mode 0755, not 0700"},
        {"a link in the runtime folder",
         [&] {
             privateFolder("run");
             privateFolder("elsewhere");
             fs::create_symlink(root_ / "elsewhere", place);
         },
         {{"XDG_RUNTIME_DIR", root + "/run"}, {"HOME", root + "/home-b"}},
         {},
         "is not a folder but a link"},
        {"clamd ends at once",
         [] {},
         {{"HOME", root + "/home-c"}, {"ZENTIS_CLAMD", "/bin/false"}},
         {},
         "ended before it was ready"},
        {"a temporary folder that is no folder",
         [&] { write("not-a-folder", ""); },
         {{"HOME", root + "/home-d"}, {"TMPDIR", root + "/not-a-folder"}},
         {},
         "no private folder can be made in"},
    };
    std::vector<Case> mounted = {
        {"a read-only /tmp",
         [] {},
         {{"HOME", root + "/home-e"}},
         {"unshare", "-m", "sh", "-c",
          "mount --make-rprivate / && mount --bind /tmp /tmp && mount --bind '" + root + "' '" +
              root + "' && mount -o remount,bind,ro /tmp && exec \"$@\"",
          "sh"},
         "Read-only file system"},
        {"a full temporary folder",
         [&] { fs::create_directories(root_ / "full"); },
         {{"HOME", root + "/home-f"}, {"TMPDIR", root + "/full"}},
         {"unshare", "-m", "sh", "-c",
          "mount --make-rprivate / && mount -t tmpfs -o size=64k,mode=0700 none '" + root +
              "/full' && { head -c 1048576 /dev/zero >'" + root +
              "/full/fill' 2>/dev/null; exec \"$@\"; }",
          "sh"},
         "No space left on device"},
    };
    std::vector<Case> all = cases;
    if (canMount) {
        all.insert(all.end(), mounted.begin(), mounted.end());
    } else {
        std::printf(
            "[ SKIPPED  ] the full and read-only temporary folders need root and "
            "unshare -m\n");
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        c.prepare();
        for (const auto& [name, value] : c.env) {
            if (name == "HOME") {
                privateFolder(fs::path(*value).filename());
            }
        }
        const std::string before = readWholeFile(place / "state");
        const Outcome r = scanpm({"C:\\TREE", "/SUB", "/REPORT=SCANPM.LOG"}, c.env, {}, c.prefix);
        EXPECT_EQ(r.status, local.status) << r.out;
        EXPECT_EQ(findings(), localReport);
        // The screen says why before the scan, which then shows what the local engine shows.
        EXPECT_EQ(
            r.out.rfind("The resident engine cannot start, so the local engine scans:\r\n", 0), 0u)
            << r.out;
        const auto afterScanning = [](const std::string& out) {
            const size_t at = out.find("SCANPM scanning");
            return at == std::string::npos ? out : out.substr(out.find('\n', at));
        };
        EXPECT_EQ(afterScanning(r.out), afterScanning(local.out));
        // The reason as one line, whatever the header's width made of it.
        std::string log = report();
        for (size_t at; (at = log.find("\r\n  ")) != std::string::npos;) {
            log.replace(at, 4, " ");
        }
        EXPECT_NE(log.find("Engine: local (libclamav "), std::string::npos) << log;
        EXPECT_NE(log.find(", as the resident engine cannot start:"), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        // The place that failed its check is as it was: nothing read from it acted on, nothing
        // written to it.
        EXPECT_EQ(readWholeFile(place / "state"), before);
        if (fs::is_directory(root_ / "elsewhere")) {
            EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
        }
        const Outcome stop = scanpm({"/STOPENGINE"}, c.env, {}, c.prefix);
        EXPECT_EQ(readWholeFile(place / "state"), before) << stop.out;
        fs::remove_all(root_ / "run");
    }
}

// Asked for by name, a resident engine that cannot start is a scan that is not made, as is a DAT
// the engine cannot load when the local engine takes over.
TEST_F(ResidentTrust, ANamedResidentEngineOrABadDatStillStopsTheScan) {
    const fs::path run = privateFolder("run");
    const fs::path place = run / scanpm::residentFolderName(work_);
    fs::create_directories(place);
    fs::permissions(place, fs::perms::owner_all | fs::perms::others_read);
    const std::map<std::string, std::optional<std::string>> env = {
        {"XDG_RUNTIME_DIR", run.string()}, {"HOME", privateFolder("home").string()}};
    settings("resident");
    const Outcome named = scanpm({"C:\\TREE", "/REPORT=SCANPM.LOG"}, env);
    EXPECT_EQ(named.status, 2) << named.out;
    EXPECT_NE(named.out.find("has mode 0704, not 0700"), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("No scan was made."), std::string::npos) << named.out;

    settings("");
    std::ofstream(work_ / "BAD.DAT") << "Bad.Sig:0:*:zz\n";
    const Outcome bad = scanpm({"C:\\TREE", "/REPORT=SCANPM.LOG"}, env);
    EXPECT_EQ(bad.status, 2) << bad.out;
    EXPECT_NE(bad.out.find("BAD.DAT cannot be loaded (ndb format)"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("No scan was made."), std::string::npos) << bad.out;
}

// The local engine with no temporary folder to write in: the DATs load and every file is scanned
// and found as anywhere, an archive's member too (the engine's own folder lies in the home then,
// and is gone at the end). Where the engine could make no folder for a file, it would find
// nothing in it.
TEST_F(ResidentTrust, TheLocalEngineScansWithAReadOnlyTmp) {
    if (::geteuid() != 0 || quietly({"unshare", "-m", "true"}) != 0) {
        GTEST_SKIP() << "a read-only /tmp needs root and unshare -m";
    }
    const auto [local, localReport] =
        localFindings({"C:\\TREE", "/SUB", "/UNZIP", "/REPORT=SCANPM.LOG"});
    settings("local");
    const std::string root = root_.string();
    const std::vector<std::string> readOnlyTmp = {
        "unshare",
        "-m",
        "sh",
        "-c",
        "mount --make-rprivate / && mount --bind /tmp /tmp && mount --bind '" + root + "' '" +
            root + "' && mount -o remount,bind,ro /tmp && exec \"$@\"",
        "sh"};
    const Outcome r = scanpm({"C:\\TREE", "/SUB", "/UNZIP", "/REPORT=SCANPM.LOG"},
                             {{"HOME", privateFolder("home").string()}}, {}, readOnlyTmp);
    EXPECT_EQ(r.status, local.status) << r.out;
    EXPECT_EQ(findings(), localReport);
    EXPECT_NE(report().find("C:\\TREE\\EICAR.COM  Infected"), std::string::npos) << report();
    EXPECT_NE(report().find("ARCH.ZIP"), std::string::npos) << report();
    EXPECT_TRUE(fs::is_empty(root_ / "home")) << "the engine's folder is left behind";
}

}  // namespace
}  // namespace residenttrust
