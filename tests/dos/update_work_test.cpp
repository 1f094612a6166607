// The record of an update's work files: what the next start removes after a kill, and what it
// never removes.
#include "dos/update_work.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "tests/dos/folder_test.h"

namespace {

namespace fs = std::filesystem;
namespace work = dos::updatework;

class UpdateWork : public dostest::FolderTest {};

TEST_F(UpdateWork, TheNextStartRemovesTheWorkFilesOfAKilledUpdate) {
    {
        work::Record record(root_);
        ASSERT_TRUE(record.held());
        for (const char* name : {"dir.txt", "WGET.LOG", "dat-0002.zip", "dat-0002.sig",
                                 "DATTEST.TXT", "OLDZIP$", "SCAN.DAT"}) {
            record.add(name);  // the last two are no work files: never recorded
        }
        for (const char* name : {"dir.txt", "WGET.LOG", "DAT-0002.ZIP", "DATTEST.TXT"}) {
            make(name, "work");
        }
        make("OLDZIP$", "0001\r\n01-01-2026\r\n");
        make("SCAN.DAT", "the user's set");
        make("dat-0001.zip", "an archive the update never fetched");
        // While the update runs, a start removes nothing.
        EXPECT_TRUE(work::removeLeftovers(root_).empty());
        EXPECT_TRUE(fs::exists(root_ / "dir.txt"));
        // The process ends without closing the update: as a kill leaves it.
    }
    std::vector<std::string> removed = work::removeLeftovers(root_);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed,
              (std::vector<std::string>{"DAT-0002.ZIP", "DATTEST.TXT", "WGET.LOG", "dir.txt"}));
    for (const char* kept : {"OLDZIP$", "SCAN.DAT", "dat-0001.zip"}) {
        EXPECT_TRUE(fs::exists(root_ / kept)) << kept;
    }
    EXPECT_FALSE(fs::exists(root_ / work::kRecordFile));
}

// A record written by anyone but the update removes only work files, and only plain files or
// links among them; an update that ended normally leaves no record.
TEST_F(UpdateWork, ARecordNeverRemovesWhatIsNoWorkFile) {
    make(work::kRecordFile,
         "OLDZIP$\r\nSCAN.DAT\r\n../outside/dir.txt\r\ndat-0003.zip\r\nWGET.LOG\r\n");
    make("OLDZIP$", "0001\r\n01-01-2026\r\n");
    make("SCAN.DAT", "the user's set");
    make("outside/dir.txt", "not in the folder");
    fs::create_directories(root_ / "dat-0003.zip");
    fs::create_symlink(root_ / "SCAN.DAT", root_ / "WGET.LOG");
    EXPECT_EQ(work::removeLeftovers(root_), std::vector<std::string>{"WGET.LOG"});
    EXPECT_TRUE(fs::exists(root_ / "SCAN.DAT"));
    EXPECT_TRUE(fs::exists(root_ / "OLDZIP$"));
    EXPECT_TRUE(fs::exists(root_ / "outside/dir.txt"));
    EXPECT_TRUE(fs::is_directory(root_ / "dat-0003.zip"));

    work::Record record(root_);
    record.add("dir.txt");
    record.finish();
    EXPECT_FALSE(fs::exists(root_ / work::kRecordFile));
    EXPECT_FALSE(work::isWorkFileName("dat-4|12.zip"));
    EXPECT_TRUE(work::isWorkFileName("DAT-47a1.SIG"));
}

// The work folder a killed WGET, ZIP or UNZIP left goes at the next start; one an adapter still
// holds, one just made and a link of such a name stay.
TEST_F(UpdateWork, TheWorkFolderOfAKilledAdapterGoes) {
    const auto settled = [&](const std::string& name) {
        make(name + "/dat-0002.zip", "half an archive");
        const timespec old[2] = {{std::time(nullptr) - 300, 0}, {std::time(nullptr) - 300, 0}};
        ::utimensat(AT_FDCWD, (root_ / name).c_str(), old, 0);
    };
    settled(".zentis-work-killed01");
    settled(".zentis-work-running1");
    make(".zentis-work-freshone/part", "being written");
    make("elsewhere/kept", "not a work folder");
    fs::create_symlink(root_ / "elsewhere", root_ / ".zentis-work-linkedto");
    const int running = ::open((root_ / ".zentis-work-running1").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(running, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(work::removeLeftovers(root_), std::vector<std::string>{".zentis-work-killed01"});
    ::close(running);
    EXPECT_FALSE(fs::exists(root_ / ".zentis-work-killed01"));
    EXPECT_TRUE(fs::exists(root_ / ".zentis-work-running1/dat-0002.zip"));
    EXPECT_TRUE(fs::exists(root_ / ".zentis-work-freshone/part"));
    EXPECT_TRUE(fs::exists(root_ / "elsewhere/kept"));
}

}  // namespace
