// The DAT set's swap, killed at every step (in a child process that ends itself there, as kill -9
// would end it) and failed at every system call with every errno a disk gives, then recovered:
// at every instant a reader sees the whole old set with the old OLDZIP$, or the whole new set
// with the new one, and after the recovery the disk holds just that. Recovery itself is killed
// and failed at every step too.
#include "host/dat_set.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <cstring>
#include <fstream>
#include <map>

#include "dos/names.h"
#include "host/fd.h"
#include "tests/dos/folder_test.h"
#include "tests/support/read_file.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;
namespace ds = dos::datset;

// Fails the system calls of the swap from call number `at` on (or only that call), with `err`.
struct Faults {
    int at = 0;
    int err = 0;
    bool persistent = false;
    int calls = 0;
    int failed = 0;
    bool fail() {
        ++calls;
        if (at > 0 && (calls == at || (persistent && calls > at))) {
            ++failed;
            errno = err;
            return true;
        }
        return false;
    }
    // The system's calls, each counted and failed as the fault says.
    ds::Ops ops() {
        const ds::Ops real = ds::systemOps();
        ds::Ops ops;
        ops.openat = [this, real](int d, const char* n, int f, mode_t m) {
            return fail() ? -1 : real.openat(d, n, f, m);
        };
        ops.mkdirat = [this, real](int d, const char* n, mode_t m) {
            return fail() ? -1 : real.mkdirat(d, n, m);
        };
        ops.renameat = [this, real](int a, const char* x, int b, const char* y) {
            return fail() ? -1 : real.renameat(a, x, b, y);
        };
        ops.unlinkat = [this, real](int d, const char* n, int f) {
            return fail() ? -1 : real.unlinkat(d, n, f);
        };
        ops.write = [this, real](int fd, const void* p, size_t n) -> ssize_t {
            return fail() ? -1 : real.write(fd, p, n);
        };
        // What is flushed to the disk is no matter here, only which calls are made: an fsync
        // that does not wait on the disk keeps the hundreds of swaps of a test quick.
        ops.fsync = [this](int) { return fail() ? -1 : 0; };
        return ops;
    }
};

class DatSet : public dostest::FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        folder_ = folder("w");
        make("w/eicar.dat", "old eicar");
        make("w/DEMO.DAT", "old demo");
        make("w/KEEP.DAT", "old keep");
        make("w/OLDZIP$", "0001\r\n01-01-2026\r\n");
    }
    void TearDown() override {
        update_.setOps(ds::systemOps());
        update_.end();
        FolderTest::TearDown();
    }
    // Takes the lock and stages the new set as an extraction would leave it.
    void stage() {
        std::string error;
        bool busy = false;
        update_.end();
        ASSERT_TRUE(update_.begin(folder_, error, busy)) << error;
        ASSERT_TRUE(update_.prepareStaging(error)) << error;
        make("w/DATNEW.$$$/EICAR.DAT", "new eicar");
        make("w/DATNEW.$$$/DEMO.DAT", "new demo");
        make("w/DATNEW.$$$/DAILY.DAT", "new daily");
    }
    ds::Installed install(std::string& error) {
        return update_.install({"EICAR.DAT", "DEMO.DAT", "DAILY.DAT"}, {"0002", "02-02-2026"},
                               error);
    }
    // Runs `work` in a child with the system's calls that end it at step `at`; true when it ended
    // there.
    static bool endsAt(int at, const std::function<void(const ds::Ops&)>& work) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ds::Ops ops = ds::systemOps();
            ops.step = [at](int n) {
                if (n == at) {
                    ::_exit(9);
                }
            };
            work(ops);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 9;
    }
    // The names of the folder that belong to the set, and to the journal.
    std::set<std::string> names(bool journalFolders) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder_)) {
            const std::string n = e.path().filename().string();
            if (n != ds::kUpdateLockFile && n != ds::kGenerationFile &&
                (journalFolders || (n != ds::kStagingFolder && n != ds::kAsideFolder &&
                                    n != ds::kIntentFile && n != ds::kUndoFile))) {
                out.insert(n);
            }
        }
        return out;
    }
    // "old", "new", or a description of the mixture found on disk (the folders of a journal
    // left out when `journalFolders` is false).
    std::string state(bool journalFolders = true) {
        const std::set<std::string> n = names(journalFolders);
        const std::set<std::string> oldNames{"eicar.dat", "DEMO.DAT", "KEEP.DAT", "OLDZIP$"};
        const std::set<std::string> newNames{"EICAR.DAT", "DEMO.DAT", "KEEP.DAT", "DAILY.DAT",
                                             "OLDZIP$"};
        if (n == oldNames && readWholeFile(folder_ / "eicar.dat") == "old eicar" &&
            readWholeFile(folder_ / "DEMO.DAT") == "old demo" &&
            readWholeFile(folder_ / "OLDZIP$") == "0001\r\n01-01-2026\r\n") {
            return "old";
        }
        if (n == newNames && readWholeFile(folder_ / "EICAR.DAT") == "new eicar" &&
            readWholeFile(folder_ / "DEMO.DAT") == "new demo" &&
            readWholeFile(folder_ / "DAILY.DAT") == "new daily" &&
            readWholeFile(folder_ / "KEEP.DAT") == "old keep" &&
            readWholeFile(folder_ / "OLDZIP$") == "0002\r\n02-02-2026\r\n") {
            return "new";
        }
        std::string seen;
        for (const auto& x : n) {
            seen += x + " ";
        }
        return "mixed: " + seen;
    }
    // "old" or "new" as a reader sees the set, through the journal when there is one, with the
    // number it is named by; anything else describes what it found.
    std::string seen() {
        const dos::host::Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const ds::View v = ds::unfinishedView(dir.get());
        std::map<std::string, std::string> set;  // upper-case name, content
        for (const auto& e : fs::directory_iterator(folder_)) {
            const std::string n = dos::upper(e.path().filename().string());
            if (n.ends_with(".DAT") && v.hidden.count(n) == 0) {
                set[n] = readWholeFile(e.path());
            }
        }
        for (const auto& f : v.files) {
            const std::string where = f.folder == dir.get()         ? ""
                                      : f.folder == v.staging.get() ? "DATNEW.$$$/"
                                                                    : "DATOLD.$$$/";
            set[dos::upper(f.name)] = readWholeFile(folder_ / (where + f.name));
        }
        const std::string record = readWholeFile(folder_ / "OLDZIP$");
        const std::string number =
            v.set == ds::View::Set::Installed ? record.substr(0, 4) : v.number;
        const std::map<std::string, std::string> oldSet{
            {"EICAR.DAT", "old eicar"}, {"DEMO.DAT", "old demo"}, {"KEEP.DAT", "old keep"}};
        const std::map<std::string, std::string> newSet{{"EICAR.DAT", "new eicar"},
                                                        {"DEMO.DAT", "new demo"},
                                                        {"DAILY.DAT", "new daily"},
                                                        {"KEEP.DAT", "old keep"}};
        if (set == oldSet && number == "0001") {
            return "old";
        }
        if (set == newSet && number == "0002") {
            return "new";
        }
        std::string what = "set of " + number + ":";
        for (const auto& [n, c] : set) {
            what += " " + n + "=" + c;
        }
        return what;
    }
    fs::path folder_;
    ds::Update update_;
};

TEST_F(DatSet, InstallsTheWholeSetInTheArchivesSpellingsWithAFixedModeAndANewGeneration) {
    ::chmod((root_ / "w/DEMO.DAT").c_str(), 0600);
    stage();
    ::chmod((root_ / "w/DATNEW.$$$/EICAR.DAT").c_str(), 04777);
    std::string error;
    ASSERT_EQ(install(error), ds::Installed::Done) << error;
    EXPECT_EQ(state(), "new");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const char* n : {"EICAR.DAT", "DEMO.DAT", "DAILY.DAT"}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder_ / n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask) << n;
    }
    const dos::host::Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(ds::generation(dir.get()), 1u);
    update_.end();
    EXPECT_EQ(ds::recoverDatSet(folder_), ds::Recovery::Nothing);
}

TEST_F(DatSet, RefusesBeforeChangingAnything) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;  // given the working folder
    };
    const Case cases[] = {
        {"a read-only DAT", [](const fs::path& w) { ::chmod((w / "DEMO.DAT").c_str(), 0444); }},
        {"a folder in a DAT's place",
         [](const fs::path& w) {
             fs::remove(w / "DEMO.DAT");
             fs::create_directory(w / "DEMO.DAT");
         }},
        {"a staged link",
         [](const fs::path& w) {
             fs::remove(w / "DATNEW.$$$/DAILY.DAT");
             fs::create_symlink("/etc/passwd", w / "DATNEW.$$$/DAILY.DAT");
         }},
        {"a staged file missing",
         [](const fs::path& w) { fs::remove(w / "DATNEW.$$$/DAILY.DAT"); }},
        // Another program's staging put where the proven one was.
        {"a staging folder that is not the one proven",
         [](const fs::path& w) {
             fs::rename(w / "DATNEW.$$$", w / "PROVEN");
             fs::create_directory(w / "DATNEW.$$$");
             for (const char* n : {"EICAR.DAT", "DEMO.DAT", "DAILY.DAT"}) {
                 std::ofstream(w / "DATNEW.$$$" / n) << "garbage";
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        stage();
        c.spoil(folder_);
        const auto before = readWholeFile(folder_ / "eicar.dat");
        std::string error;
        EXPECT_EQ(install(error), ds::Installed::NotDecided);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(readWholeFile(folder_ / "eicar.dat"), before);
        EXPECT_EQ(readWholeFile(folder_ / "OLDZIP$"), "0001\r\n01-01-2026\r\n");
        EXPECT_FALSE(fs::exists(folder_ / ds::kIntentFile));
        EXPECT_FALSE(fs::exists(folder_ / ds::kAsideFolder));
    }
}

TEST_F(DatSet, AKillAtAnyStepLeavesTheWholeOldOrTheWholeNewSet) {
    bool decided = false;
    for (int at = 0;; ++at) {
        SCOPED_TRACE(at);
        TearDown();
        SetUp();
        stage();
        if (!endsAt(at, [this](const ds::Ops& ops) {
                update_.setOps(ops);
                std::string error;
                install(error);
            })) {
            EXPECT_EQ(state(), "new");
            break;  // no step of that number: every step has been tried
        }
        update_.end();  // the killed program's lock goes with it
        EXPECT_TRUE(seen() == "old" || seen() == "new") << seen();
        // Recovery, itself killed at each of its steps, then made in full.
        for (int rat = 1;
             endsAt(rat, [this](const ds::Ops& ops) { ds::recoverDatSet(folder_, nullptr, ops); });
             ++rat) {
            EXPECT_TRUE(seen() == "old" || seen() == "new") << seen() << " recovery " << rat;
        }
        ds::recoverDatSet(folder_);
        const std::string s = state();
        EXPECT_TRUE(s == "old" || s == "new") << s;
        // Once decided (the intent record in place), a kill never takes the swap back.
        decided = decided || s == "new";
        EXPECT_EQ(s, decided ? "new" : "old");
    }
    EXPECT_TRUE(decided);
}

// A staged file lost after the decision (as the failure screen once deleted them) is never taken
// for one in place: the next start cannot go forward and puts the old set back, with its OLDZIP$.
TEST_F(DatSet, AStagedFileLostAfterTheDecisionTakesTheSwapBack) {
    for (const int moved : {0, 1}) {
        SCOPED_TRACE(moved);
        TearDown();
        SetUp();
        stage();
        // Killed just after the decision, or after the first old DAT was moved aside.
        int renames = 0;
        ASSERT_TRUE(endsAt(-1, [&](const ds::Ops& real) {
            ds::Ops ops = real;
            ops.renameat = [&, real](int a, const char* x, int b, const char* y) {
                const int r = real.renameat(a, x, b, y);
                if (++renames == 1 + moved) {
                    ::_exit(9);
                }
                return r;
            };
            update_.setOps(ops);
            std::string error;
            install(error);
        }));
        update_.end();
        fs::remove(folder_ / "DATNEW.$$$/DEMO.DAT");
        EXPECT_EQ(seen(), "old");
        EXPECT_EQ(ds::recoverDatSet(folder_), ds::Recovery::RolledBack);
        EXPECT_EQ(state(), "old");
    }
}

// Each call of the swap fails in turn, once (a transient error) or from then on (a disk gone
// read-only, a disk full), with each errno a disk gives. The result is what the disk holds: the
// new set when the swap says Done or LeftNew, the old one otherwise, and a reader always sees a
// whole set named by its OLDZIP$. Recovery, itself failed at each of its calls, then puts the
// disk in order.
TEST_F(DatSet, AFailedCallAtAnyStepLeavesTheWholeOldOrTheWholeNewSet) {
    int cases = 0;
    std::set<ds::Installed> outcomes;
    for (const int err : {ENOSPC, EIO, EROFS, EPERM}) {
        for (const bool persistent : {false, true}) {
            for (int at = 1;; ++at) {
                SCOPED_TRACE(std::string(std::strerror(err)) + (persistent ? " from" : " at") +
                             " call " + std::to_string(at));
                TearDown();
                SetUp();
                stage();
                Faults faults{at, err, persistent};
                update_.setOps(faults.ops());
                std::string error;
                const ds::Installed r = install(error);
                update_.setOps(ds::systemOps());
                update_.end();
                if (faults.failed == 0) {
                    EXPECT_EQ(r, ds::Installed::Done);
                    EXPECT_EQ(state(), "new");
                    break;  // no call of that number: every call has been failed
                }
                ++cases;
                outcomes.insert(r);
                if (r != ds::Installed::Done) {
                    EXPECT_FALSE(error.empty());
                }
                const std::string expect =
                    r == ds::Installed::Done || r == ds::Installed::LeftNew ? "new" : "old";
                EXPECT_EQ(seen(), expect) << static_cast<int>(r) << " " << error;
                if (r == ds::Installed::Done || r == ds::Installed::NotDecided ||
                    r == ds::Installed::RolledBack) {
                    // Nothing of the set is left to do; leftovers of the journal may be.
                    EXPECT_EQ(state(false), expect);
                }
                // Recovery failed at each of its calls, then made in full.
                for (int rat = 1;; ++rat) {
                    Faults again{rat, err, true};
                    ds::recoverDatSet(folder_, nullptr, again.ops());
                    EXPECT_EQ(seen(), expect) << "recovery failed from call " << rat;
                    if (again.failed == 0) {
                        break;
                    }
                }
                ds::recoverDatSet(folder_);
                EXPECT_EQ(state(), expect);
                EXPECT_FALSE(fs::exists(folder_ / ds::kStagingFolder));
                EXPECT_FALSE(fs::exists(folder_ / ds::kAsideFolder));
            }
        }
    }
    EXPECT_GT(cases, 100);
    // Every way a swap can end with one kind of failure was reached.
    for (const auto o : {ds::Installed::NotDecided, ds::Installed::RolledBack,
                         ds::Installed::LeftNew, ds::Installed::Done}) {
        EXPECT_EQ(outcomes.count(o), 1u) << static_cast<int>(o);
    }
}

// An old DAT that cannot be moved (immutable, or on a folder that refuses it) is found only
// after the decision: the swap goes back, whole, and says so.
TEST_F(DatSet, AnOldDatThatCannotBeMovedTakesTheSwapBack) {
    stage();
    const ds::Ops real = ds::systemOps();
    ds::Ops ops = ds::systemOps();
    ops.renameat = [real](int a, const char* x, int b, const char* y) {
        if (std::string(x) == "DEMO.DAT" && std::string(y) == "DEMO.DAT") {
            errno = EPERM;  // as chattr +i makes it
            return -1;
        }
        return real.renameat(a, x, b, y);
    };
    update_.setOps(ops);
    std::string error;
    EXPECT_EQ(install(error), ds::Installed::RolledBack);
    EXPECT_NE(error.find("DEMO.DAT"), std::string::npos) << error;
    EXPECT_EQ(state(), "old");

    // The same, and the disk fails while the old files come back: the old set is what a reader
    // sees, and what the next start leaves.
    stage();
    auto refused = std::make_shared<bool>(false);
    ops.renameat = [real, refused](int a, const char* x, int b, const char* y) {
        const std::string from(x), to(y);
        if (from == "DEMO.DAT" && to == "DEMO.DAT") {
            *refused = true;
            errno = EPERM;
            return -1;
        }
        if (*refused && from == "eicar.dat") {
            errno = EIO;
            return -1;
        }
        return real.renameat(a, x, b, y);
    };
    update_.setOps(ops);
    // DEMO.DAT is the second old file; eicar.dat, the first, was moved aside and cannot return.
    EXPECT_EQ(install(error), ds::Installed::LeftOld) << error;
    update_.setOps(real);
    update_.end();
    EXPECT_EQ(seen(), "old");
    EXPECT_EQ(ds::recoverDatSet(folder_), ds::Recovery::RolledBack);
    EXPECT_EQ(state(), "old");
}

// On a small file system of its own (a tmpfs in a mount namespace of a child process): a disk
// that fills up once the swap is decided costs nothing, since nothing is written after the
// decision; a disk that turns read-only in the middle of the swap leaves it for the next start,
// with the new set whole as a reader sees it, and the next start on a writable disk finishes it.
TEST_F(DatSet, ASmallDiskThatFillsOrTurnsReadOnlyMidSwap) {
    if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs root and unshare -m to mount a small tmpfs in a mount namespace";
    }
    struct Case {
        const char* what;
        bool readOnly;  // else: full
        const char* expect;
    };
    for (const Case c : {Case{"full", false, "new"}, Case{"read-only", true, "new"}}) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const auto fail = [](int code) { ::_exit(code); };
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                fail(20);
            }
            const std::string at = folder_.string();
            if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=96k,nr_inodes=64") != 0) {
                fail(21);
            }
            make("w/eicar.dat", "old eicar");
            make("w/DEMO.DAT", "old demo");
            make("w/KEEP.DAT", "old keep");
            make("w/OLDZIP$", "0001\r\n01-01-2026\r\n");
            stage();
            bool done = false;
            int renames = 0;
            const ds::Ops real = ds::systemOps();
            ds::Ops ops = real;
            ops.renameat = [&](int a, const char* x, int b, const char* y) {
                // The decision is the first rename; the disk changes just after it, or after
                // the first old DAT was moved aside.
                if (!done && ++renames == (c.readOnly ? 2 : 1)) {
                    const int r = real.renameat(a, x, b, y);
                    if (c.readOnly) {
                        ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
                    } else {
                        std::ofstream filler(at + "/FILLER", std::ios::binary);
                        const std::string block(4096, 'f');
                        while (filler.write(block.data(), block.size())) {
                        }
                    }
                    done = true;
                    return r;
                }
                return real.renameat(a, x, b, y);
            };
            update_.setOps(ops);
            std::string error;
            const ds::Installed r = install(error);
            update_.setOps(real);
            update_.end();
            if (!done) {
                fail(22);
            }
            if (c.readOnly) {
                if (r != ds::Installed::LeftNew || seen() != "new" ||
                    ds::recoverDatSet(folder_) != ds::Recovery::Failed || seen() != "new") {
                    fail(23);
                }
                ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT, nullptr);
                ds::recoverDatSet(folder_);
            } else if (r != ds::Installed::Done) {
                fail(24);
            }
            fs::remove(folder_ / "FILLER");
            ::_exit(state() == "new" ? 0 : 25);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child ended with " << WEXITSTATUS(status);
    }
}

TEST_F(DatSet, OneUpdateAtATimeAndRecoveryLeavesARunningUpdateAlone) {
    stage();
    ds::Update second;
    std::string error;
    bool busy = false;
    EXPECT_FALSE(second.begin(folder_, error, busy));
    EXPECT_TRUE(busy);
    // A scan's recovery while the update stages: its staging folder stays.
    EXPECT_EQ(ds::recoverDatSet(folder_), ds::Recovery::Busy);
    EXPECT_TRUE(fs::exists(folder_ / "DATNEW.$$$/EICAR.DAT"));
    ASSERT_EQ(install(error), ds::Installed::Done) << error;
    EXPECT_EQ(state(), "new");
    update_.end();
    EXPECT_TRUE(second.begin(folder_, error, busy)) << error;
}

TEST_F(DatSet, StagingWithoutADecisionIsTakenBackAndAForeignIntentRecordDecidesNothing) {
    stage();
    update_.end();
    EXPECT_EQ(ds::recoverDatSet(folder_), ds::Recovery::RolledBack);
    EXPECT_EQ(state(), "old");
    stage();
    update_.end();
    make("w/DATSWAP$", "DATSWAP 2\r\nFILES 1\t2\r\nNEW 3\tEICAR.DAT\t../../etc/x\r\nEND\r\n");
    EXPECT_EQ(ds::recoverDatSet(folder_), ds::Recovery::RolledBack);
    EXPECT_EQ(state(), "old");
}

// A swap is decided by its journal alone, whichever of the two it is and whatever it holds (a
// link counts, never followed); a staging folder without one decides nothing.
TEST_F(DatSet, ASwapIsDecidedByItsJournalAlone) {
    stage();
    update_.end();
    const auto decided = [&] {
        const int fd = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const bool is = ds::swapDecided(fd);
        ::close(fd);
        return is;
    };
    EXPECT_FALSE(decided());
    make("w/DATSWAP$", "not a record");
    EXPECT_TRUE(decided());
    fs::remove(folder_ / "DATSWAP$");
    fs::create_symlink("nowhere", folder_ / "DATUNDO$");
    EXPECT_TRUE(decided());
    EXPECT_FALSE(ds::swapDecided(-1));
}

TEST(DatSetIntent, ReadsBackWhatItWritesAndNothingElse) {
    ds::Intent in;
    in.record = {"0002", "02-02-2026"};
    in.recordIno = 7;
    in.generationIno = 8;
    in.dats = {{11, "A.DAT", "A.DAT"}, {12, "b.dat", "b.dat"}};
    in.old = {{21, "a.dat"}};
    const std::string text = ds::encodeIntent(in);
    const auto back = ds::decodeIntent(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(ds::encodeIntent(*back), text);
    // Cut anywhere, it is no record.
    for (size_t n = 0; n < text.size(); ++n) {
        EXPECT_FALSE(ds::decodeIntent(text.substr(0, n)).has_value()) << n;
    }
    for (const char* bad :
         {"DATSWAP 2\r\nFILES 1\t2\r\nNEW 0\tA\tA\r\nEND\r\n",
          "DATSWAP 2\r\nFILES 1\t2\r\nNEW 3\tA\tOLDZIP$\r\nEND\r\n",
          "DATSWAP 2\r\nFILES 1\t2\r\nOLD 3\t..\r\nEND\r\n", "DATSWAP 2\r\nNEW 3\tA\tA\r\nEND\r\n",
          "DATSWAP 1\r\nFILES 1\t2\r\nEND\r\n"}) {
        EXPECT_FALSE(ds::decodeIntent(bad).has_value()) << bad;
    }
}

}  // namespace
