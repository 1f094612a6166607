// The download on scripted commands: the command lines, OLDZIP$ and the run state afterwards,
// the screens, and what happens to archives that are missing, damaged or hostile. The fetcher is
// acted out by writing the archive; ERASE by removing it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "host/dat_set.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"
#include "update/update.h"
#include "update/update_lock.h"

namespace zentis {
namespace {

using testing::Harness;
using testing::TempFolder;
using testing::textAt;
using testing::ZipMember;

// These constants are the exact command lines the download is expected to issue, and they also
// serve as keys: a test attaches an action to a line, and the action does to the folder what the
// real command would. A successful run fetches the archive, unpacks the wanted members into
// DATNEW.$$$, has the scanner load that staged set, installs it, and erases the report and the
// archive. Tests run this one step, then compare the recorded lines, the folder, the run state and
// the screen. A change to the wording of a command must be made here too, or its action no longer
// fires.
constexpr const char* kFetch = "wget ftp://dat.example.net:21/pub/datfiles/english/dat-4711.zip";
constexpr const char* kErase = "ERASE dat-4711.zip";
constexpr const char* kLoadTest = "SCANPM /LOADTEST=DATNEW.$$$ /REPORT=DATTEST.TXT";
constexpr const char* kEraseLoadTest = "ERASE DATTEST.TXT";
// Two lines ending in CR LF, the set's number and its date; they agree with the last number and
// date the constructor puts in the run state.
const std::string kOldRecord = "4700\r\n01-02-2026\r\n";

// Holds the folder and the scripted application for one download. The attached actions capture
// this, so an object must stay where it was made: those in a copy would still work on the
// original's folder.
struct Download {
    TempFolder folder;
    Harness harness;
    std::vector<std::string> lines() { return harness.commands.lines(); }
    RunState& state() { return harness.app.state; }
    const ScreenModel& screen() { return harness.console.screen(); }

    // Starts with set 4700 recorded and 4711 as the candidate. Both ERASE lines work and the load
    // test succeeds, but the fetch has no action, so without serve no archive appears. Tests
    // change a default by attaching another action to the same line, which takes the place of the
    // first.
    Download() {
        harness.settings.datHost = "dat.example.net:21";
        harness.app.recoveryInstalled = true;
        state().lastDatNumber = "4700";
        state().lastDatDate = "01-02-2026";
        state().candidateDatNumber = "4711";
        folder.write("OLDZIP$", kOldRecord);
        harness.commands.on(kErase,
                            [this] { std::filesystem::remove(folder.path() / "dat-4711.zip"); });
        harness.commands.on(kEraseLoadTest,
                            [this] { std::filesystem::remove(folder.path() / "DATTEST.TXT"); });
        loadTestSays("DAT SET LOADED\r\nSIGNATURES 2\r\n");
    }
    // The scanner's load test of the staged set writes these lines (nothing with nullopt).
    void loadTestSays(const std::optional<std::string>& result) {
        harness.commands.on(kLoadTest, [this, result] {
            if (result) {
                folder.write("DATTEST.TXT", *result);
            }
        });
    }
    // The fetcher leaves these bytes as the archive (nothing at all with nullopt).
    void serve(const std::optional<std::string>& archive) {
        // The bytes are captured by value because the action runs later, when the caller's
        // temporary is gone.
        harness.commands.on(kFetch, [this, archive] {
            if (archive) {
                folder.write("dat-4711.zip", *archive);
            }
        });
    }
    // UNZIP with this line writes these members of the archive (and first calls `also`).
    void extracts(
        const std::string& line, const std::vector<std::string>& names,
        std::function<void()> also = [] {}) {
        harness.commands.on(line, [this, names, also] {
            also();
            // Members go into the staging folder, never beside the old DAT files; moving them into
            // place is left to the code under test.
            testing::extractZip(folder.path() / "dat-4711.zip", folder.path() / "DATNEW.$$$",
                                names);
        });
    }
    void run() { harness.run(Step{downloadDatSet}); }
    // The lines up to the wait for the key (finishUpdateCheck's ERASE DIR.TXT comes after it).
    bool obtainedScreen() { return textAt(screen(), 10, 32, 17) == "DAT 4711 OBTAINED"; }
    // The last number is the length of the expected text, 17 characters for the good result and 30
    // for this one, so it must change along with the wording.
    bool failedScreen() { return textAt(screen(), 10, 26, 30) == "DAT 4711 COULD NOT BE OBTAINED"; }
};

// The members hold 21 and 11 bytes, 32 in all, which is what the size limit test counts on. Their
// order is also the order of the names on the UNZIP line below.
const std::vector<ZipMember> kGoodSet = {{"SCAN.DAT", "4711 scan signatures\n"},
                                         {"NAMES.DAT", "4711 names\n"}};
constexpr const char* kUnzipGoodSet = "UNZIP -o -d DATNEW.$$$ dat-4711.zip SCAN.DAT NAMES.DAT";
// The order is part of the check. The load test stands between unpacking and clean-up, and the
// archive is erased last.
const std::vector<std::string> kObtainedLines = {kFetch, kUnzipGoodSet, kLoadTest, kEraseLoadTest,
                                                 kErase};

TEST(DatDownload, ObtainsAndRecordsTheNewSet) {
    Download d;
    // A different record with two extra lines, to show that OLDZIP$ is rewritten as a whole: the
    // third and fourth lines must not survive.
    d.folder.write("OLDZIP$", "0001\r\n01-01-2000\r\nthird\r\nfourth\r\n");
    // A bystander: only the archive that was fetched may be erased.
    d.folder.write("AV.ZIP", "another archive");
    d.serve(testing::deflatedZipBytes(kGoodSet));
    ScreenModel fetching, extracting;
    // The screen is copied from inside the action, at the moment the command runs; by the end of
    // the step the result screen has replaced it.
    d.harness.commands.on(kFetch, [&] {
        fetching = d.screen();
        d.folder.write("dat-4711.zip", testing::deflatedZipBytes(kGoodSet));
    });
    d.extracts(kUnzipGoodSet, {"SCAN.DAT", "NAMES.DAT"}, [&] { extracting = d.screen(); });
    // This date must turn up both in OLDZIP$ and in the run state, so it differs from all others
    // used here.
    d.harness.backend.setDate("03-14-2027");
    d.run();

    EXPECT_EQ(d.lines(), kObtainedLines);
    EXPECT_EQ(d.folder.read("OLDZIP$"), "4711\r\n03-14-2027\r\n");
    // Neither work name may outlive a successful run.
    EXPECT_FALSE(d.folder.exists("DATNEW.$$$"));
    EXPECT_FALSE(d.folder.exists("DATSWAP$"));
    EXPECT_EQ(d.state().lastDatNumber, "4711");
    EXPECT_EQ(d.state().lastDatDate, "03-14-2027");
    EXPECT_FALSE(d.folder.exists("dat-4711.zip"));
    EXPECT_EQ(d.folder.read("AV.ZIP"), "another archive");
    EXPECT_EQ(d.folder.read("NAMES.DAT"), "4711 names\n");
    EXPECT_TRUE(testing::screenMatches(fetching, "update/screens/fetching.txt"));
    EXPECT_TRUE(testing::screenMatches(extracting, "update/screens/extracting.txt"));
    EXPECT_TRUE(testing::screenMatches(d.screen(), "update/screens/dat_obtained.txt"));
    // The extraction and the erase each end with a short pause.
    EXPECT_GE(d.harness.backend.tickWaits(), 12);
}

TEST(DatDownload, AFailedDownloadChangesNothing) {
    struct Case {
        const char* what;
        std::optional<std::string> archive;
    };
    const std::string whole = testing::deflatedZipBytes(kGoodSet);
    const Case cases[] = {
        {"not fetched", std::nullopt},
        {"empty file", ""},
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"not an archive", "<html>550 No such file</html>\r\n"},
        {"no DAT file in it",
         testing::deflatedZipBytes({{"README.TXT", "read me"}, {"SCANPM.EXE", "not a scanner"}})},
        {"only DAT files in folders or links",
         testing::deflatedZipBytes({{"NEW/SCAN.DAT", "x"}, {"LINK.DAT", "/etc/passwd", true}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Download d;
        d.folder.write("SCAN.DAT", "old signatures");
        d.serve(c.archive);
        d.run();
        ASSERT_FALSE(d.lines().empty());
        EXPECT_EQ(d.lines()[0], kFetch);
        for (const std::string& line : d.lines()) {
            EXPECT_NE(line.rfind("UNZIP", 0), 0u) << line;
        }
        EXPECT_TRUE(d.failedScreen());
        EXPECT_FALSE(d.folder.exists("dat-4711.zip"));
        EXPECT_EQ(d.folder.read("OLDZIP$"), kOldRecord);
        EXPECT_EQ(d.folder.read("SCAN.DAT"), "old signatures");
        EXPECT_EQ(d.state().lastDatNumber, "4700");
        EXPECT_EQ(d.state().lastDatDate, "01-02-2026");
        EXPECT_EQ(d.state().candidateDatNumber, "4711");
    }
    Download d;
    d.run();
    EXPECT_TRUE(testing::screenMatches(d.screen(), "update/screens/dat_not_obtained.txt"));
}

// A Ctrl-C typed while the program swaps the set in is taken by the update itself: it never
// reaches the ERASE that follows, which it would end with the archive left behind.
TEST(DatDownload, ACtrlCTypedDuringTheSwapNeverReachesTheNextCommand) {
    Download d;
    d.serve(testing::deflatedZipBytes(kGoodSet));
    d.extracts(kUnzipGoodSet, {"SCAN.DAT", "NAMES.DAT"});
    d.harness.commands.on(kEraseLoadTest, [&] {
        std::filesystem::remove(d.folder.path() / "DATTEST.TXT");
        d.harness.backend.pushKey("\x03");
    });
    std::size_t waitingAtErase = 99;
    d.harness.commands.on(kErase, [&] {
        waitingAtErase = d.harness.backend.pendingKeys();
        std::filesystem::remove(d.folder.path() / "dat-4711.zip");
    });
    d.run();
    EXPECT_EQ(d.lines(), kObtainedLines);
    EXPECT_EQ(waitingAtErase, 0u);
    EXPECT_TRUE(d.obtainedScreen());

    // Nor the ERASE that clears a refused archive away.
    Download refused;
    refused.harness.commands.on(kFetch, [&] {
        refused.folder.write("dat-4711.zip", "<html>not an archive</html>");
        refused.harness.backend.pushKey("\x03");
    });
    waitingAtErase = 99;
    refused.harness.commands.on(kErase, [&] {
        waitingAtErase = refused.harness.backend.pendingKeys();
        std::filesystem::remove(refused.folder.path() / "dat-4711.zip");
    });
    refused.run();
    EXPECT_EQ(waitingAtErase, 0u);
    EXPECT_TRUE(refused.failedScreen());
}

TEST(DatDownload, AnEarlierArchiveGoesBeforeTheFetch) {
    Download d;
    // Its only member is OLD.DAT, so if this archive were taken for the new one, the UNZIP line
    // would name OLD.DAT and the comparison would fail.
    d.folder.write("dat-4711.zip", testing::deflatedZipBytes({{"OLD.DAT", "from an earlier try"}}));
    d.serve(testing::deflatedZipBytes(kGoodSet));
    d.extracts(kUnzipGoodSet, {"SCAN.DAT", "NAMES.DAT"});
    d.run();
    EXPECT_EQ(d.lines(), (std::vector<std::string>{kErase, kFetch, kUnzipGoodSet, kLoadTest,
                                                   kEraseLoadTest, kErase}));
    EXPECT_TRUE(d.obtainedScreen());

    // An archive that cannot be erased is never taken for the new one.
    Download stuck;
    // ERASE is issued but has no effect, as with a file that cannot be deleted.
    stuck.harness.commands.on(kErase, [] {});
    stuck.folder.write("dat-4711.zip", testing::deflatedZipBytes(kGoodSet));
    stuck.serve(testing::deflatedZipBytes(kGoodSet));
    stuck.run();
    // One attempt before the fetch and one while cleaning up. The fetch itself must be missing,
    // because afterwards nobody could tell the old archive from a new one.
    EXPECT_EQ(stuck.lines(), (std::vector<std::string>{kErase, kErase}));
    EXPECT_TRUE(stuck.failedScreen());
    EXPECT_EQ(stuck.folder.read("OLDZIP$"), kOldRecord);
}

TEST(DatDownload, ExtractsOnlyTheTopLevelDatFiles) {
    Download d;
    // Of these thirteen members only CLEAN.DAT and names.dat qualify. The others fail on their
    // extension, by lying in or being a folder, by being a link, by climbing out with .. or by
    // bearing a device name.
    d.serve(testing::deflatedZipBytes({
        {"SCANPM.EXE", "#!/bin/sh\necho replaced\n"},
        {"ZENTIS.EXE", "replaced"},
        {"COMMAND.COM", "replaced"},
        {"AUTOEXEC.BAT", "replaced"},
        {"CLEAN.DAT", "clean"},
        {"SUB/", "", false, true},
        {"SUB/INNER.DAT", "inner"},
        {"LINK.DAT", "../../etc/passwd", true},
        {.name = "BELINK.DAT", .data = "../../etc/passwd", .link = true, .system = 16},
        {"FOLDER.DAT/", "", false, true},
        {"../UP.DAT", "up"},
        {"names.dat", "names"},
        {"NUL.DAT", "a DOS device, no file"},
    }));
    // The wanted members are named one by one, in the archive's own spelling, so UNZIP is never
    // asked to write the rest.
    const char* unzip = "UNZIP -o -d DATNEW.$$$ dat-4711.zip CLEAN.DAT names.dat";
    d.extracts(unzip, {"CLEAN.DAT", "names.dat"});
    d.run();
    EXPECT_EQ(d.lines(),
              (std::vector<std::string>{kFetch, unzip, kLoadTest, kEraseLoadTest, kErase}));
    EXPECT_TRUE(d.obtainedScreen());
}

// An old DAT file whose name differs in case is replaced by the new one, in the archive's
// spelling: the set never holds one DAT in two spellings.
TEST(DatDownload, AnOldDatFileInAnotherCaseIsReplaced) {
    Download d;
    d.folder.write("scan.dat", "old");
    d.serve(testing::deflatedZipBytes(kGoodSet));
    d.extracts(kUnzipGoodSet, {"SCAN.DAT", "NAMES.DAT"});
    d.run();
    EXPECT_EQ(d.lines(), kObtainedLines);
    EXPECT_TRUE(d.obtainedScreen());
    EXPECT_EQ(d.folder.read("SCAN.DAT"), "4711 scan signatures\n");
    int spellings = 0;
    for (const auto& e : std::filesystem::directory_iterator(d.folder.path())) {
        // A host folder that tells case apart can hold both spellings, so both are counted: a
        // leftover scan.dat beside SCAN.DAT would give 2.
        spellings += e.path().filename() == "scan.dat" || e.path().filename() == "SCAN.DAT";
    }
    EXPECT_EQ(spellings, 1);
}

// A new set is proven before it replaces the old one: the scanner's engine loads it as it will be,
// and one that does not load, an old DAT or OLDZIP$ that cannot be replaced, or a set larger than
// the limit, changes nothing and says why below the result. The next check tries again.
TEST(DatDownload, ASetThatIsNotProvenChangesNothingAndSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(Download&)> spoil;
        std::vector<std::string> lines;
        const char* reason;  // on row 14 or 15
    };
    // Each case breaks one step, and its lines show how far the download got. With a limit of 20
    // bytes the 32 byte set is turned down before UNZIP; both sizes are shown as 1 MB because they
    // are rounded up. When the engine writes no report, there is none to erase.
    const Case cases[] = {
        {"the engine refuses a DAT",
         [](Download& d) {
             // The second line of the report becomes the reason on the screen. In this case the
             // archive is erased before the report, the reverse of a successful run.
             d.loadTestSays(
                 "DAT SET NOT LOADED\r\nNAMES.DAT is not a DAT file this scanner can read\r\n");
         },
         {kFetch, kUnzipGoodSet, kLoadTest, kErase, kEraseLoadTest},
         "NAMES.DAT is not a DAT file this scanner can read"},
        {"the engine wrote nothing",
         [](Download& d) { d.loadTestSays(std::nullopt); },
         {kFetch, kUnzipGoodSet, kLoadTest, kErase},
         "The scanner could not try the new DAT files."},
        {"an old DAT is read-only",
         [](Download& d) {
             // A rename would replace a read-only file as long as its folder is writable, so the
             // refusal has to come from a check of the file itself.
             std::filesystem::permissions(d.folder.path() / "SCAN.DAT",
                                          std::filesystem::perms::owner_write,
                                          std::filesystem::perm_options::remove);
         },
         {kFetch, kUnzipGoodSet, kLoadTest, kEraseLoadTest, kErase},
         "The set was not installed: SCAN.DAT is read-only"},
        {"OLDZIP$ cannot be replaced",
         [](Download& d) {
             // A folder of that name cannot be overwritten by a file, so the record cannot be
             // written although the set itself has passed the load test.
             std::filesystem::remove(d.folder.path() / "OLDZIP$");
             std::filesystem::create_directory(d.folder.path() / "OLDZIP$");
         },
         {kFetch, kUnzipGoodSet, kLoadTest, kEraseLoadTest, kErase},
         "The set was not installed: OLDZIP$ is a folder"},
        {"larger than the limit",
         [](Download& d) { d.harness.settings.datSizeLimit = 20; },
         {kFetch, kErase},
         "Its DAT files would take 1 MB; the limit is 1 MB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Download d;
        d.folder.write("SCAN.DAT", "old signatures");
        d.serve(testing::deflatedZipBytes(kGoodSet));
        d.extracts(kUnzipGoodSet, {"SCAN.DAT", "NAMES.DAT"});
        // Called after the normal set-up, so what it attaches or changes wins over the defaults.
        c.spoil(d);
        // Noted before the run: where the case has made OLDZIP$ a folder, there is no record to
        // read back.
        const bool recordIsFile = !std::filesystem::is_directory(d.folder.path() / "OLDZIP$");
        d.run();
        EXPECT_EQ(d.lines(), c.lines);
        EXPECT_TRUE(d.failedScreen());
        EXPECT_TRUE(textAt(d.screen(), 14, 5, 72).find(c.reason) == 0 ||
                    textAt(d.screen(), 15, 5, 72).find(c.reason) == 0)
            << textAt(d.screen(), 14, 5, 72) << "|" << textAt(d.screen(), 15, 5, 72);
        EXPECT_EQ(d.screen().at(14, 5).pair, (Pair{7, 0}));
        EXPECT_EQ(d.folder.read("SCAN.DAT"), "old signatures");
        // No NAMES.DAT existed before, so nothing stood in its way even when SCAN.DAT was
        // read-only. Its absence shows that the set goes in whole or not at all.
        EXPECT_FALSE(d.folder.exists("NAMES.DAT"));
        if (recordIsFile) {
            EXPECT_EQ(d.folder.read("OLDZIP$"), kOldRecord);
        }
        EXPECT_FALSE(d.folder.exists("DATNEW.$$$"));
        EXPECT_FALSE(d.folder.exists("DATSWAP$"));
        EXPECT_FALSE(d.folder.exists("dat-4711.zip"));
        EXPECT_EQ(d.state().lastDatNumber, "4700");
    }
}

// UNZIP that leaves a DAT file missing, short or unchanged has not obtained the set: the failure
// screen, OLDZIP$ and the run state as they were, the archive erased.
TEST(DatDownload, AnIncompleteExtractionIsAFailure) {
    struct Case {
        const char* what;
        std::function<void(testing::TempFolder&)> unzip;
        bool ctrlC;          // the user stopped UNZIP
        const char* reason;  // row 14
    };
    const auto halfWay = [](testing::TempFolder& f) {
        testing::extractZip(f.path() / "dat-4711.zip", f.path() / "DATNEW.$$$",
                            {"SCAN.DAT", "NAMES.DAT"});
        f.write("DATNEW.$$$/NAMES.DAT", "4711 na");
    };
    const Case cases[] = {
        // UNZIP checks each entry as it extracts it and writes nothing of a damaged archive.
        {"nothing written", [](testing::TempFolder&) {}, false,
         "SCAN.DAT was not extracted whole."},
        {"one file missing",
         [](testing::TempFolder& f) {
             testing::extractZip(f.path() / "dat-4711.zip", f.path() / "DATNEW.$$$", {"SCAN.DAT"});
         },
         false, "NAMES.DAT was not extracted whole."},
        {"one file short", halfWay, false, "NAMES.DAT was not extracted whole."},
        {"stopped by Ctrl-C", halfWay, true,
         "The extraction was stopped by Ctrl-C; the DAT files stay as they were."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Download d;
        d.folder.write("SCAN.DAT", "old signatures");
        d.serve(testing::deflatedZipBytes(kGoodSet));
        d.harness.commands.on(kUnzipGoodSet, [&] {
            c.unzip(d.folder);
            if (c.ctrlC) {
                d.harness.commands.userStops();
            }
        });
        d.run();
        EXPECT_EQ(d.lines(), (std::vector<std::string>{kFetch, kUnzipGoodSet, kErase}));
        EXPECT_TRUE(d.failedScreen());
        EXPECT_EQ(textAt(d.screen(), 14, 5, std::strlen(c.reason)), c.reason);
        EXPECT_EQ(d.folder.read("SCAN.DAT"), "old signatures");
        EXPECT_FALSE(d.folder.exists("DATNEW.$$$"));
        EXPECT_FALSE(d.folder.exists("dat-4711.zip"));
        EXPECT_EQ(d.folder.read("OLDZIP$"), kOldRecord);
        EXPECT_EQ(d.state().lastDatNumber, "4700");
    }
}

// A swap that fails after it was decided never loses the staged files and never lets OLDZIP$ lie:
// the screen says whether the old set was put back or the swap is left for the next start (which
// then finishes it), and a failure of the last steps, once the new set is whole, is no failure.
TEST(DatDownload, AFailureAfterTheDecisionSaysWhichSetIsInPlace) {
    namespace ds = dos::datset;
    struct Case {
        const char* what;
        // Fails a system call of the swap: given the call's names, true to fail it with `err`.
        std::function<bool(const std::string& from, const std::string& to)> fails;
        int err;
        bool obtained;
        const char* reason;  // on a row of its own, after the first line of the reason
        const char* record;  // OLDZIP$ after the next start
    };
    const Case cases[] = {
        {"an old DAT that cannot be moved (chattr +i)",
         [](const std::string& from, const std::string& to) {
             return from == "SCAN.DAT" && to == "SCAN.DAT";
         },
         EPERM, false, "The swap was taken back: the old set 4700 is in place.", "4700"},
        {"a disk gone read-only once decided",
         [decided = std::make_shared<bool>(false)](const std::string&, const std::string& to) {
             // The decision (the record renamed into the folder) is the last call that works.
             const bool fail = *decided;
             *decided = *decided || to == "DATSWAP$";
             return fail;
         },
         EROFS, false, "Scans use the new set meanwhile. The next start finishes the swap.",
         "4711"},
        {"the record cannot be removed at the end",
         [](const std::string& from, const std::string& to) {
             return from == "DATSWAP$" && to.empty();
         },
         EIO, true, nullptr, "4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Download d;
        d.folder.write("SCAN.DAT", "old signatures");
        d.serve(testing::deflatedZipBytes(kGoodSet));
        d.extracts(kUnzipGoodSet, {"SCAN.DAT", "NAMES.DAT"});
        const ds::Ops real = ds::systemOps();
        ds::Ops ops = real;
        const auto fails = c.fails;
        const int err = c.err;
        ops.renameat = [real, fails, err](int a, const char* x, int b, const char* y) {
            return fails(x, y) ? (errno = err, -1) : real.renameat(a, x, b, y);
        };
        ops.unlinkat = [real, fails, err](int fd, const char* n, int f) {
            return fails(n, "") ? (errno = err, -1) : real.unlinkat(fd, n, f);
        };
        zentis::heldUpdate().setOps(ops);
        d.run();
        zentis::heldUpdate().setOps(real);
        if (c.obtained) {
            EXPECT_TRUE(d.obtainedScreen());
            EXPECT_EQ(d.state().lastDatNumber, "4711");
        } else {
            EXPECT_TRUE(d.failedScreen());
            std::string reason;  // rows 14 to 21, a line broken at blanks
            for (int row = 14; row <= 21; ++row) {
                reason += textAt(d.screen(), row, 5, 72) + "\n";
            }
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            EXPECT_EQ(d.state().lastDatNumber, "4700");
        }
        // The next start (this program's update has ended) leaves the disk whole, and OLDZIP$
        // names what is there.
        releaseUpdateLock();
        EXPECT_NE(ds::recoverDatSet(d.folder.path()), ds::Recovery::Failed);
        EXPECT_EQ(d.folder.read("OLDZIP$").substr(0, 4), c.record);
        EXPECT_EQ(d.folder.read("SCAN.DAT"),
                  std::string(c.record) == "4711" ? "4711 scan signatures\n" : "old signatures");
        EXPECT_FALSE(d.folder.exists("DATNEW.$$$"));
        EXPECT_FALSE(d.folder.exists("DATSWAP$"));
    }
}

// The new set fills the disk, so the scanner finds no room for its word on it: the reason says
// the disk is full. Run in a mount namespace of its own, on a small file system (root only).
TEST(DatDownload, ADiskThatFillsDuringTheProofIsNamed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        {
            Download d;
            const std::string place = d.folder.path().string();
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", place.c_str(), "tmpfs", 0, "size=256k") != 0 ||
                ::chdir(place.c_str()) != 0) {
                ::_exit(77);
            }
            d.folder.write("OLDZIP$", kOldRecord);
            d.serve(testing::deflatedZipBytes(kGoodSet));
            d.extracts(kUnzipGoodSet, {"SCAN.DAT", "NAMES.DAT"});
            // What the scanner's look at the set takes: the rest of the disk.
            d.loadTestSays(std::nullopt);
            d.harness.commands.on(kLoadTest, [&] {
                std::FILE* f = std::fopen("FILLER", "wb");
                const std::string block(4096, 'x');
                while (f != nullptr &&
                       std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
                       std::fflush(f) == 0) {
                }
                if (f != nullptr) {
                    std::fclose(f);
                }
            });
            d.run();
            failures += !d.failedScreen();
            failures +=
                textAt(d.screen(), 14, 5, 44) != "The scanner could not try the new DAT files.";
            failures += textAt(d.screen(), 15, 5, 19) != "The disk is full: t";
            failures += d.folder.read("OLDZIP$") != kOldRecord;
            ::umount2(place.c_str(), MNT_DETACH);
        }
        ::_exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no mount namespace of its own here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the reason does not say that the disk is full";
}

}  // namespace
}  // namespace zentis
