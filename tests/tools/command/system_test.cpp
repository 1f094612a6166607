// SYS run through the interpreter: the system files copied from SYSFILES onto a drive, IO.SYS and
// MSDOS.SYS left read-only as on every Windows 9x and ME start-up disk, old ones replaced whole,
// and nothing changed through a link or outside the drive.
#include <sys/stat.h>

#include "tests/support/read_file.h"
#include "tests/tools/command/command_harness.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

using commandtest::crlf;
using Names = std::vector<std::string>;

class Sys : public commandtest::CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        make("sys/io.sys", "io");
        make("sys/MSDOS.SYS", "msdos");
        make("sys/COMMAND.COM", "shell");
        writeSettings("SYSFILES=sys\n");
    }
    bool writable(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
    }
};

TEST_F(Sys, RefusesWithoutACompleteSetOrADrive) {
    fs::remove(root_ / "sys/COMMAND.COM");
    EXPECT_EQ(cmd("SYS Z:").out, crlf({"No system on default drive"}));
    EXPECT_TRUE(fs::is_empty(root_ / "z"));
    writeSettings("");
    EXPECT_EQ(cmd("SYS Z:").out, crlf({"No system files set: SYSFILES in ZENTIS.INI names none"}));
    EXPECT_EQ(cmd("SYS").out, crlf({"Required parameter missing"}));
    EXPECT_EQ(cmd("SYS A:").out, crlf({"Not ready reading drive A"}));
}

// IO.SYS and MSDOS.SYS read-only, COMMAND.COM writable: what the Windows ME disk gets by ATTRIB.
// A second SYS replaces the read-only files and leaves them read-only.
TEST_F(Sys, LeavesTheSystemFilesReadOnlyAndReplacesThemWhole) {
    auto r = cmd("SYS z:");
    EXPECT_EQ(r.out, crlf({"System transferred"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(names("z"), (Names{"COMMAND.COM", "IO.SYS", "MSDOS.SYS"}));
    EXPECT_EQ(readWholeFile(root_ / "z/IO.SYS"), "io");
    EXPECT_FALSE(writable(root_ / "z/IO.SYS"));
    EXPECT_FALSE(writable(root_ / "z/MSDOS.SYS"));
    EXPECT_TRUE(writable(root_ / "z/COMMAND.COM"));
    EXPECT_EQ(
        cmd("ATTRIB Z:\\*.*").out,
        crlf({"           Z:\\COMMAND.COM", "     R     Z:\\IO.SYS", "     R     Z:\\MSDOS.SYS"}));

    make("sys/io.sys", "io, newer");
    EXPECT_EQ(cmd("SYS Z:").out, crlf({"System transferred"}));
    EXPECT_EQ(readWholeFile(root_ / "z/IO.SYS"), "io, newer");
    EXPECT_FALSE(writable(root_ / "z/IO.SYS"));
    EXPECT_EQ(names("z"), (Names{"COMMAND.COM", "IO.SYS", "MSDOS.SYS"}));
}

// A link where a system file goes is replaced by the file itself: whatever it points to, off the
// drive or on it, keeps its content and its attribute, read-only or not.
TEST_F(Sys, NeverChangesAFileThroughALink) {
    make("far/readonly.sys", "far");
    ::chmod((root_ / "far/readonly.sys").c_str(), 0444);
    make("far/writable.sys", "near");
    make("z/KEEP.COM", "kept");
    fs::create_symlink(root_ / "far/readonly.sys", root_ / "z/IO.SYS");
    fs::create_symlink(root_ / "far/writable.sys", root_ / "z/MSDOS.SYS");
    fs::create_symlink("KEEP.COM", root_ / "z/COMMAND.COM");
    EXPECT_EQ(cmd("SYS Z:").out, crlf({"System transferred"}));
    for (const char* name : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"}) {
        EXPECT_FALSE(fs::is_symlink(root_ / "z" / name)) << name;
    }
    EXPECT_EQ(readWholeFile(root_ / "z/MSDOS.SYS"), "msdos");
    EXPECT_EQ(readWholeFile(root_ / "far/readonly.sys"), "far");
    EXPECT_FALSE(writable(root_ / "far/readonly.sys"));
    EXPECT_EQ(readWholeFile(root_ / "far/writable.sys"), "near");
    EXPECT_TRUE(writable(root_ / "far/writable.sys"));
    EXPECT_EQ(readWholeFile(root_ / "z/KEEP.COM"), "kept");
    EXPECT_TRUE(writable(root_ / "z/KEEP.COM"));
}

// A folder in a system file's place is not replaced; the files before it are.
TEST_F(Sys, AFolderInTheWayIsAccessDenied) {
    fs::create_directories(root_ / "z/MSDOS.SYS");
    auto r = cmd("SYS Z:");
    EXPECT_EQ(r.out, crlf({"Access denied"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_directory(root_ / "z/MSDOS.SYS"));
    EXPECT_EQ(names("z"), (Names{"IO.SYS", "MSDOS.SYS"}));
}

}  // namespace
