// The wipe guard against a small machine: a working folder, the folder of the settings, a user
// home and two drives, all in a temporary folder, plus the host's own folders.
#include "dos/wipe_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/dos/folder_test.h"
#include "tests/env/env_guard.h"

namespace {

namespace fs = std::filesystem;
using dos::WipeGuard;

class WipeGuardTest : public dostest::FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        env_.set("HOME", folder("users/me"));
        settings_.workFolders = {folder("work")};
        settings_.home = folder("settings");
        settings_.drives[0] = folder("drives/a");
        settings_.drives[2] = folder("drives/c");
        folder("work/sub");
        folder("free/inner");
        fs::create_directory_symlink(root_ / "work", root_ / "free/to-work");
        dos::useSettings(settings_);
    }
    dos::Settings settings_;
    zentis::testing::EnvGuard env_;
};

TEST_F(WipeGuardTest, ProtectedFoldersAndWhatHoldsThem) {
    std::error_code ec;
    const fs::path exeFolder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    struct Case {
        fs::path folder;
        char drive;
        WipeGuard why;
    };
    const Case cases[] = {
        {"/", 0, WipeGuard::HostRoot},
        {"/etc", 0, WipeGuard::SystemFolder},
        {"/usr", 'A', WipeGuard::SystemFolder},
        {"/tmp", 'A', WipeGuard::SystemFolder},
        {"/tmp/", 'A', WipeGuard::SystemFolder},
        {root_ / "work", 'A', WipeGuard::WorkingFolder},
        {root_ / "work/../work/.", 'A', WipeGuard::WorkingFolder},
        {root_ / "free/to-work", 'A', WipeGuard::WorkingFolder},  // a link is what it leads to
        {root_, 'A', WipeGuard::WorkingFolder},
        {root_ / "settings", 'A', WipeGuard::WorkingFolder},
        {exeFolder, 'A', WipeGuard::WorkingFolder},
        {root_ / "users/me", 'A', WipeGuard::UserHome},
        {root_ / "users", 'A', WipeGuard::UserHome},
        {root_ / "drives/c", 'A', WipeGuard::OtherDrive},
        {root_ / "drives", 'A', WipeGuard::OtherDrive},
        {root_ / "drives/a", 0, WipeGuard::OtherDrive},
        // What may go: the drive's own folder, a folder inside the working folder, a plain one.
        {root_ / "drives/a", 'A', WipeGuard::None},
        {root_ / "drives/a", 'a', WipeGuard::None},
        {root_ / "work/sub", 'A', WipeGuard::None},
        {root_ / "free", 'A', WipeGuard::None},
        {root_ / "missing", 'A', WipeGuard::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos::wipeGuard(c.folder, c.drive), c.why) << c.folder << " " << c.drive;
    }
}

TEST_F(WipeGuardTest, EachReasonHasItsOwnMessage) {
    const WipeGuard reasons[] = {WipeGuard::HostRoot,      WipeGuard::SystemFolder,
                                 WipeGuard::WorkingFolder, WipeGuard::UserHome,
                                 WipeGuard::OtherDrive,    WipeGuard::MountPoint};
    std::vector<std::string> seen;
    for (WipeGuard why : reasons) {
        const std::string m = dos::wipeRefusal(why, "A:\\");
        EXPECT_EQ(m.rfind("Access denied - A:\\ ", 0), 0u) << m;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), m), 0) << m;
        seen.push_back(m);
    }
}

// No disk is made in a drive whose folder is, holds or lies in a working folder.
TEST_F(WipeGuardTest, DiskDrivesMustStayClearOfTheWorkingFolder) {
    const struct {
        fs::path folder;
        bool overlaps;
    } cases[] = {
        {root_ / "work", true},         {root_ / "work/sub", true}, {root_, true},
        {root_ / "free/to-work", true}, {root_ / "settings", true}, {root_ / "free", false},
        {root_ / "drives/a", false},    {root_ / "missing", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos::overlapsWorkingFolder(settings_, c.folder), c.overlaps) << c.folder;
    }
}

TEST_F(WipeGuardTest, TheProgramsInUseAreNeverReplaced) {
    make("work/COMMAND.COM", "interpreter");
    make("work/zentis.exe", "program");
    make("work/SCANPM.EXE", "scanner");
    make("free/copy.com", "interpreter");
    fs::create_hard_link(root_ / "work/COMMAND.COM", root_ / "free/hard.com");
    fs::create_symlink(root_ / "work/COMMAND.COM", root_ / "free/link.com");
    std::error_code ec;
    const struct {
        fs::path file;
        bool inUse;
    } cases[] = {
        {root_ / "work/COMMAND.COM", true},
        {root_ / "work/zentis.exe", true},  // found whatever the case of its name
        {root_ / "free/hard.com", true},    // another name of the same file
        {fs::read_symlink("/proc/self/exe", ec), true},
        {root_ / "work/SCANPM.EXE", false},
        {root_ / "free/copy.com", false},
        {root_ / "free/link.com", false},  // a copy replaces the link, not what it points to
        {root_ / "free/none.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos::isProgramInUse(c.file), c.inUse) << c.file;
    }
}

}  // namespace
