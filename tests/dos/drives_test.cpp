// The drive state of a program: a step holds each drive's folder from its first use to its end,
// steps nest, and the threads of a program see the folders of its step.
#include "host/drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "dos/settings.h"
#include "host/lookup.h"
#include "tests/dos/folder_test.h"

namespace {

namespace fs = std::filesystem;
using dos::host::Drives;
using dos::host::DriveStep;
using dos::host::Fd;

class DriveSteps : public dostest::FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        dos::Settings s;
        s.drives['C' - 'A'] = folder("c");
        s.drives['Z' - 'A'] = folder("z");
        dos::useSettings(s);
        fs::current_path(root_ / "c");
        drives_ = Drives::ofProgram();
        ASSERT_NE(drives_, nullptr) << "the fixture makes the drive state, as an entry does";
    }
    // The disk in Z: taken out and another put in: the folder is a new one under the same name.
    ino_t changeDisk() {
        fs::rename(root_ / "z", root_ / ("z.out" + std::to_string(++disks_)));
        folder("z");
        return inodeOf(root_ / "z");
    }
    static ino_t inodeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_ino;
    }
    static ino_t inodeOf(const Fd& fd) {
        struct stat st {};
        EXPECT_EQ(::fstat(fd.get(), &st), 0);
        return st.st_ino;
    }
    Drives* drives_ = nullptr;
    int disks_ = 0;
};

TEST_F(DriveSteps, AStepHoldsWhatItFirstOpenedAndNestedStepsOpenAfresh) {
    const ino_t first = inodeOf(root_ / "z");
    EXPECT_EQ(drives_->folder('Z').error(), EBADF) << "outside every step nothing is held";
    {
        DriveStep outer;
        EXPECT_EQ(inodeOf(dos::host::driveFolder('Z')), first);
        const ino_t second = changeDisk();
        EXPECT_EQ(inodeOf(dos::host::driveFolder('Z')), first) << "the step's own folder";
        {
            DriveStep inner;
            EXPECT_EQ(inodeOf(dos::host::driveFolder('Z')), second);
        }
        EXPECT_EQ(inodeOf(dos::host::driveFolder('Z')), first) << "the outer step again";
        drives_->releaseStep();
        EXPECT_EQ(inodeOf(dos::host::driveFolder('Z')), second) << "opened again once let go";
    }
    const ino_t third = changeDisk();
    EXPECT_EQ(inodeOf(dos::host::driveFolder('Z')), third) << "no step: the folder there now";
    EXPECT_EQ(drives_->folder('Z').error(), EBADF);
}

TEST_F(DriveSteps, AStepOfNoDrivesIsHeldOnlyByItsOwner) {
    DriveStep own(nullptr);
    const int held = own.folder('Z').valueOr(-1);
    ASSERT_GE(held, 0);
    const ino_t second = changeDisk();
    EXPECT_EQ(inodeOf(dos::host::driveFolder('Z')), second) << "not the program's step";
    struct stat st {};
    ASSERT_EQ(::fstat(held, &st), 0);
    EXPECT_NE(st.st_ino, second);
    EXPECT_EQ(own.folder('Q').error(), ENOENT) << "an unmapped drive";
    fs::remove_all(root_ / "z");
    EXPECT_EQ(DriveStep(nullptr).folder('Z').error(), ENOENT) << "no disk in the drive";
}

// The scanner's threads ask for the drives of the run's step at once: the folder is opened once,
// and every thread gets that one handle.
TEST_F(DriveSteps, ThreadsShareTheFoldersOfTheStep) {
    DriveStep step;
    std::atomic<bool> go{false};
    std::vector<int> seen(8, -2);
    std::vector<ino_t> dup(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            while (!go) {
            }
            seen[t] = drives_->folder('Z').valueOr(-1);
            dup[t] = inodeOf(dos::host::driveFolder('Z'));
            EXPECT_TRUE(dos::host::driveReady('C'));
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    const ino_t z = inodeOf(root_ / "z");
    for (size_t t = 0; t < seen.size(); ++t) {
        EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
        EXPECT_EQ(dup[t], z) << "thread " << t;
    }
    EXPECT_GE(seen[0], 0);
    EXPECT_EQ(step.folder('Z').valueOr(-1), seen[0]);
}

// Without the interpreter's drive state kept, a program has no current folder of its own for a
// drive; once kept, each drive's folder is remembered in the program's drive state, and a new
// drive state starts at the roots again.
TEST_F(DriveSteps, TheInterpretersFoldersLiveInTheProgramsDriveState) {
    folder("z/Inner");
    {
        dos::LineFolders line;
        ASSERT_TRUE(dos::setCurrentFolder('Z', root_ / "z/Inner"));
    }
    EXPECT_EQ(drives_->kept().folders['Z' - 'A'], fs::path("Inner"));
    EXPECT_EQ(dos::currentFolderOf('Z'), root_ / "z/Inner");
    {
        Drives fresh;
        EXPECT_EQ(Drives::ofProgram(), &fresh);
        EXPECT_EQ(dos::currentFolderOf('Z'), root_ / "z") << "a drive state of its own";
    }
    EXPECT_EQ(Drives::ofProgram(), drives_);
    EXPECT_EQ(dos::currentFolderOf('Z'), root_ / "z/Inner");
}

}  // namespace
