// A tree changed between the scan of a file and what the scanner does to it: the moment is
// chosen by the test (the scan's hook before each action), so every case is met every run. The
// scanner must act on the file it scanned, inside its drive, or on nothing.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include "tests/tools/scanpm/samples.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dos/settings.h"
#include "host/beneath.h"
#include "host/fd.h"
#include "tests/support/folder_changes.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tools/scanpm/actions.h"
#include "tools/scanpm/report.h"
#include "tools/scanpm/scan_run.h"
#include "tools/scanpm/signatures.h"

namespace scanpm {
namespace {

using namespace scanpmtest;  // the samples and the child process

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

class Race : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(initEngineLibrary(), std::nullopt);
        engine_ = new Engine();
        ASSERT_EQ(engine_->loadFolder(fs::path(std::getenv("ZENTIS_BIN")) / "dats"), std::nullopt);
    }
    static void TearDownTestSuite() { delete engine_; }
    void SetUp() override {
        dir_.emplace("scanpmrace");
        base_ = dir_->path();
        drive_ = base_ / "C";
        outside_ = base_ / "OUTSIDE";
        fs::create_directories(drive_);
        write(outside_ / "EICAR.COM", kEicar + " outside");
        write(outside_ / "TARGET.DAT", kEicar + " outside");
        dos::useSettings(dos::parseSettings("DRIVE_C=" + drive_.string() + "\n", base_));
    }
    void TearDown() override { dir_.reset(); }
    static void write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Scans all of C:\ with /SUB, deleting or (with `moveTo`) moving what it finds, and calls
    // `change` once, just before the first action.
    ScanCounts scan(const std::string& moveTo, const std::function<void()>& change) {
        ScanPlan plan;
        plan.options.sub = true;
        plan.startDos = "C:\\";
        plan.tree.sub = true;
        bool changed = false;
        plan.beforeAction = [&](const std::string&) {
            if (!changed) {
                changed = true;
                change();
            }
        };
        const ScanCounts counts = run(plan, moveTo);
        EXPECT_TRUE(changed);
        return counts;
    }
    // Runs `plan` on drive C: with two threads, deleting or (with `moveTo`) moving what it finds.
    ScanCounts run(ScanPlan& plan, const std::string& moveTo) {
        plan.options.del = moveTo.empty();
        const dos::host::Fd driveC = dos::host::driveFolder('C');
        plan.tree.drive = driveC.get();
        plan.tree.driveHost = drive_;
        std::unique_ptr<MoveFolder> into;
        if (!moveTo.empty()) {
            fs::create_directories(drive_ / moveTo);
            into = std::make_unique<MoveFolder>(
                dos::host::openBeneath(plan.tree.drive, moveTo, O_RDONLY | O_DIRECTORY));
            plan.moveInto = into.get();
            plan.moveDos = "C:\\" + moveTo;
            plan.tree.excluded.insert({into->dev(), into->ino()});
        }
        plan.threads = 2;
        bool workersLeft = false;
        LocalScanner scanner(*engine_, plan.options);
        const ScanCounts counts = runScan(plan, scanner, workersLeft);
        EXPECT_FALSE(workersLeft);
        return counts;
    }

    static Engine* engine_;
    // Made afresh by each SetUp and removed by TearDown: the test runs them once per case.
    std::optional<zentis::testing::TempDir> dir_;
    fs::path base_, drive_, outside_;
};

Engine* Race::engine_ = nullptr;

TEST_F(Race, NothingOutsideTheDriveNorAnyOtherFileIsActedOn) {
    struct Case {
        const char* what;
        std::string moveTo;  // empty: /DEL
        std::function<void(const fs::path&c, const fs::path&out)> layout, change;
        unsigned long done;  // files deleted or moved: the one scanned, or none
        const char* gone;    // the scanned file, no longer where it was; or null
        // A folder swapped for a link after the walk listed it but before it entered it is one
        // more error ("folder cannot be read"), whichever thread gets there first.
        bool swapMayMeetTheWalk = false;
    };
    const auto sub = [](const fs::path& c, const fs::path&) { write(c / "SUB/EICAR.COM", kEicar); };
    const auto swapSub = [](const fs::path& c, const fs::path& out) {
        fs::rename(c / "SUB", c / "SUB.OLD");
        fs::create_directory_symlink(out, c / "SUB");
    };
    const auto linked = [](const fs::path& c, const fs::path&) {
        write(c / "B/TARGET.DAT", kEicar);
        fs::create_directories(c / "A");
        fs::create_symlink("../B/TARGET.DAT", c / "A/LINK.COM");
    };
    const auto swapB = [](const fs::path& c, const fs::path& out) {
        fs::rename(c / "B", c / "B.OLD");
        fs::create_directory_symlink(out, c / "B");
    };
    const Case cases[] = {
        {"folder swapped for a link out, /DEL", "", sub, swapSub, 1, "SUB.OLD/EICAR.COM"},
        {"folder swapped for a link out, /MOVE", "QUAR", sub, swapSub, 1, "SUB.OLD/EICAR.COM"},
        {"file swapped for another", "", sub,
         [](const fs::path& c, const fs::path&) {
             fs::rename(c / "SUB/EICAR.COM", c / "SUB/KEPT.COM");
             write(c / "SUB/EICAR.COM", "the user's new file");
         },
         0, nullptr},
        {"file swapped for a link out, /MOVE", "QUAR", sub,
         [](const fs::path& c, const fs::path& out) {
             fs::rename(c / "SUB/EICAR.COM", c / "SUB/KEPT.COM");
             fs::create_symlink(out / "EICAR.COM", c / "SUB/EICAR.COM");
         },
         0, nullptr},
        {"a link's target folder swapped, /DEL", "", linked, swapB, 0, nullptr, true},
        {"a link's target folder swapped, /MOVE", "QUAR", linked, swapB, 0, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.layout(drive_, outside_);
        const ScanCounts counts = scan(c.moveTo, [&] { c.change(drive_, outside_); });
        EXPECT_EQ(readWholeFile(outside_ / "EICAR.COM"), kEicar + " outside");
        EXPECT_EQ(readWholeFile(outside_ / "TARGET.DAT"), kEicar + " outside");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 2);
        EXPECT_EQ(counts.deleted + counts.moved, c.done);
        if (c.swapMayMeetTheWalk) {
            EXPECT_TRUE(counts.errors == 1 - c.done || counts.errors == 2 - c.done)
                << counts.errors;
        } else {
            EXPECT_EQ(counts.errors, 1 - c.done);
        }
        if (c.gone != nullptr) {
            EXPECT_FALSE(fs::exists(drive_ / c.gone));
        }
        if (!c.moveTo.empty()) {
            // The quarantine holds the scanned file or nothing.
            for (const auto& e : fs::directory_iterator(drive_ / c.moveTo)) {
                EXPECT_EQ(readWholeFile(e.path()), kEicar) << e.path();
            }
        }
        if (fs::exists(drive_ / "SUB/KEPT.COM")) {
            EXPECT_EQ(readWholeFile(drive_ / "SUB/KEPT.COM"),
                      kEicar);  // taken aside, then put back
        }
        for (const auto& e : fs::recursive_directory_iterator(drive_)) {
            EXPECT_EQ(e.path().filename().string().rfind(".~", 0), std::string::npos) << e.path();
        }
        TearDown();
    }
}

// A link met while its file is acted on under its own name: the link's handle was opened before
// the file was taken aside, and what it reads as afterwards is the private name it was taken aside
// under (or its place in the move folder). The finding names the file as the scan met it.
TEST_F(Race, ALinkLookedAtAfterItsFileWasActedOnNamesTheFileAsItWasMet) {
    for (const std::string moveTo : {"", "QUAR"}) {
        SCOPED_TRACE(moveTo.empty() ? "/DEL" : "/MOVE");
        SetUp();
        write(drive_ / "TREE/EICAR.COM", kEicar);
        fs::create_symlink("EICAR.COM", drive_ / "TREE/VIA.COM");
        ScanPlan plan;
        plan.startDos = "C:\\TREE";
        plan.start = "TREE";
        auto opened = Report::open("C:\\SCANPM.LOG", false);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Report>>(opened));
        Report& report = *std::get<std::unique_ptr<Report>>(opened);
        plan.report = &report;
        // The link's file is looked at only once the file is gone from the folder altogether, and
        // the file is acted on only once the link is open (the two run on threads of their own,
        // which a loaded machine may start in either order).
        bool waited = false;
        std::mutex m;
        std::condition_variable linkOpened;
        bool linkIsOpen = false;
        plan.beforeAction = [&](const std::string& dos) {
            if (dos == "C:\\TREE\\EICAR.COM") {
                std::unique_lock<std::mutex> lock(m);
                linkOpened.wait_for(lock, std::chrono::seconds(20), [&] { return linkIsOpen; });
            }
        };
        plan.afterOpen = [&](const std::string& dos) {
            if (dos != "C:\\TREE\\VIA.COM") {
                return;
            }
            {
                const std::lock_guard<std::mutex> lock(m);
                linkIsOpen = true;
            }
            linkOpened.notify_all();
            zentis::testing::FolderChanges changes(drive_ / "TREE");
            waited = changes.waitUntil(
                [&] {
                    for (const auto& e : fs::directory_iterator(drive_ / "TREE")) {
                        if (e.path().filename() != "VIA.COM") {
                            return false;
                        }
                    }
                    return true;
                },
                std::chrono::seconds(20));
        };
        const ScanCounts counts = run(plan, moveTo);
        ASSERT_TRUE(report.finish());
        EXPECT_TRUE(waited);
        const std::string log = readWholeFile(drive_ / "SCANPM.LOG");
        EXPECT_EQ(counts.deleted + counts.moved, 1u) << log;
        EXPECT_EQ(counts.errors, 0u) << log;
        EXPECT_NE(
            log.find("C:\\TREE\\VIA.COM (C:\\TREE\\EICAR.COM)  Infected: Eicar-Test-Signature - "
                     "the same file as C:\\TREE\\EICAR.COM\r\n"),
            std::string::npos)
            << log;
        EXPECT_EQ(log.find("~SCANPM"), std::string::npos) << log;
        TearDown();
    }
}

}  // namespace
}  // namespace scanpm
