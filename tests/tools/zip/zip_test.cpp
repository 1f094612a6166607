// ZIP.EXE run for real on temporary drives: DOS wildcards without regard to case, DOS names on
// the drives, and the options that would reach past the drives refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "tests/tools/adapter_fixture.h"
#include "tools/zip/zip_arguments.h"

namespace {

using adaptertest::AdapterTest;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class Zip : public AdapterTest {
  protected:
    void SetUp() override {
        AdapterTest::SetUp();
        // The names differ in case on purpose, and each file holds its own name. X.DATA shows
        // whether *.DAT wrongly takes longer extensions, and NOEXT whether a pattern with a dot
        // also matches a name without one.
        for (const char* name : {"AVPROG.EXE", "SCANPM.EXE", "avv.dat", "NAMES.DAT", "Clean.Dat",
                                 "X.DATA", "other.txt", "NOEXT"}) {
            make(std::string("c/WORK/") + name, name);
        }
    }
};

TEST_F(Zip, TheRescueDiskArchiveHoldsEveryDatFileWhateverItsCase) {
    const auto r = run("zip", {"AV.ZIP", "AVPROG.EXE", "SCANPM.EXE", "*.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Expected lists are in byte order, capitals before small letters, which is why avv.dat comes
    // after SCANPM.EXE. The names keep the spelling they have on the disk, not the one typed.
    EXPECT_EQ(entries("c/WORK/AV.ZIP"),
              (Names{"AVPROG.EXE", "Clean.Dat", "NAMES.DAT", "SCANPM.EXE", "avv.dat"}));
}

TEST_F(Zip, WildcardsAndNamesMatchWithoutRegardToCase) {
    // In DOS style, NOEXT.* matches NOEXT and *.* takes all eight files. The last case names
    // AVPROG.EXE in three ways, twice by name and once by pattern, and expects it stored once.
    const struct {
        std::vector<std::string> files;
        Names stored;
    } cases[] = {
        {{"*.dat"}, {"Clean.Dat", "NAMES.DAT", "avv.dat"}},
        {{"?VV.DAT", "names.dat"}, {"NAMES.DAT", "avv.dat"}},
        {{"*.DATA"}, {"X.DATA"}},
        {{"NOEXT.*"}, {"NOEXT"}},
        {{"*.*"},
         {"AVPROG.EXE", "Clean.Dat", "NAMES.DAT", "NOEXT", "SCANPM.EXE", "X.DATA", "avv.dat",
          "other.txt"}},
        {{"avprog.exe", "AVPROG.EXE", "*.EXE"}, {"AVPROG.EXE", "SCANPM.EXE"}},
    };
    // Numbers the archives T1.ZIP, T2.ZIP and so on. With one shared name the second case would
    // update the first archive and still find Clean.Dat in it.
    int n = 0;
    for (const auto& c : cases) {
        // Kept on A:, so no archive of an earlier case is in the folder.
        const std::string archive = "T" + std::to_string(++n) + ".ZIP";
        SCOPED_TRACE(c.files.front());
        std::vector<std::string> args = {"A:\\" + archive};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const auto r = run("zip", args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(entries("a/" + archive), c.stored);
    }
}

TEST_F(Zip, DosPathsReachTheDrivesAndStoreNoDriveOrHostFolder) {
    make("c/OTHER/o.dat", "o");
    make("a/FLOPPY.TXT", "f");
    // The current folder is C:\WORK, so ..\WORK\OTHER.TXT leads back to it and is stored as plain
    // other.txt. C:\OTHER\*.DAT and \OTHER\O.DAT reach the same file, which is stored once, with
    // its folder but without the drive.
    const auto r = run("zip", {"A:\\BACKUP", "C:\\OTHER\\*.DAT", "..\\WORK\\OTHER.TXT",
                               "a:\\floppy.txt", "\\OTHER\\O.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    // ".ZIP" is added to a name without an extension.
    EXPECT_EQ(entries("a/BACKUP.ZIP"), (Names{"FLOPPY.TXT", "OTHER/o.dat", "other.txt"}));
    // An existing archive of another case is updated, not joined by a second one.
    ASSERT_EQ(run("zip", {"a:\\backup.zip", "NOEXT"}).status, 0);
    EXPECT_EQ(names("a"), (Names{"BACKUP.ZIP", "FLOPPY.TXT"}));
    // The update adds NOEXT and keeps the three earlier entries.
    EXPECT_EQ(entries("a/BACKUP.ZIP"), (Names{"FLOPPY.TXT", "NOEXT", "OTHER/o.dat", "other.txt"}));
}

TEST_F(Zip, NamesThatLookLikeOptionsOrPatternsAreStoredAsTheyAre) {
    make("c/WORK/-x.dat", "dash");
    make("c/WORK/a[1].dat", "bracket");
    // The file -x.dat exists, yet typing its name fails because of the leading dash.
    const auto r = run("zip", {"T.ZIP", "-X.DAT", "A[1].DAT"});
    EXPECT_NE(r.status, 0) << "-X.DAT is an option, as in DOS";
    // Through a wildcard the same file is stored, so a matched name must not be read as an option,
    // nor the brackets of a[1].dat as a pattern, which would match a1.dat instead.
    const auto s = run("zip", {"T.ZIP", "*.DAT"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(entries("c/WORK/T.ZIP"),
              (Names{"-x.dat", "Clean.Dat", "NAMES.DAT", "a[1].dat", "avv.dat"}));
}

TEST_F(Zip, WhatCannotBeDoneIsSaidAndNothingIsWritten) {
    // The status tells which part failed: 16 for a command line that is refused, 15 for an archive
    // that cannot be placed, 12 for files that are not found. The unknown drive Q: therefore gives
    // 15 in the archive's name but 12 in a file's.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {{"-TT", "sh -c true", "T.ZIP", "NOEXT"}, 16, "option -TT is not supported"},
        {{"-@", "T.ZIP"}, 16, "option -@ is not supported"},
        {{"-r", "T.ZIP", "."}, 16, "option -r is not supported"},
        {{"-b", "/tmp", "T.ZIP", "NOEXT"}, 16, "option -b is not supported"},
        {{"*.ZIP", "NOEXT"}, 16, "holds wildcards"},
        {{"T.ZIP", "*.NONE"}, 12, "name not matched: *.NONE"},
        {{"T.ZIP", "MISSING.TXT"}, 12, "Nothing to do!"},
        {{"B:\\T.ZIP", "NOEXT"}, 15, "Not ready reading drive B"},
        {{"Q:\\T.ZIP", "NOEXT"}, 15, "Invalid drive specification"},
        {{"NOPE\\T.ZIP", "NOEXT"}, 15, "Path not found"},
        {{"T.ZIP", "Q:\\*.DAT"}, 12, "Invalid drive specification"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const auto r = run("zip", c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // Checked after each case, which also means that no case starts with an archive left by
        // the one before.
        EXPECT_FALSE(fs::exists(root_ / "c/WORK/T.ZIP"));
    }
}

// The archive is made beside and renamed into place: a link of its name is replaced, never
// written through; a read-only archive, and with -m a read-only file, are left as they are.
TEST_F(Zip, TheArchiveIsReplacedNeverWrittenThroughAndReadOnlyFilesStay) {
    ASSERT_EQ(run("zip", {"OLD.ZIP", "NOEXT"}).status, 0);
    // A link to another archive on the drive is read through and replaced itself.
    fs::create_directory(root_ / "c/KEPT");
    fs::copy_file(root_ / "c/WORK/OLD.ZIP", root_ / "c/KEPT/target.zip");
    const std::string target = read("c/KEPT/target.zip");
    fs::create_symlink(root_ / "c/KEPT/target.zip", root_ / "c/WORK/LINK.ZIP");
    const auto linked = run("zip", {"LINK.ZIP", "other.txt"});
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(read("c/KEPT/target.zip"), target);
    EXPECT_FALSE(fs::is_symlink(root_ / "c/WORK/LINK.ZIP"));
    // NOEXT can only have come from target.zip, which proves that the link was read through before
    // it was replaced.
    EXPECT_EQ(entries("c/WORK/LINK.ZIP"), (Names{"NOEXT", "other.txt"}));

    ::chmod((root_ / "c/WORK/OLD.ZIP").c_str(), 0444);
    ::chmod((root_ / "c/WORK/X.DATA").c_str(), 0444);
    // In the second case only X.DATA is read-only, but the whole run is refused: other.txt stays
    // in its folder and NEW.ZIP is not made.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* said;
    } refused[] = {
        {{"OLD.ZIP", "other.txt"}, 15, "OLD.ZIP is read-only (Access denied)"},
        {{"-m", "NEW.ZIP", "other.txt", "X.DATA"}, 18, "X.DATA is read-only (Access denied)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.said);
        const auto r = run("zip", c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_EQ(entries("c/WORK/OLD.ZIP"), (Names{"NOEXT"}));
    EXPECT_TRUE(fs::exists(root_ / "c/WORK/other.txt"));
    EXPECT_TRUE(fs::exists(root_ / "c/WORK/X.DATA"));
    EXPECT_FALSE(fs::exists(root_ / "c/WORK/NEW.ZIP"));

    // -m moves the files once the archive holding them is in place; nothing of the work is left.
    const auto moved = run("zip", {"-9m", "NEW.ZIP", "other.txt", "NOEXT"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(entries("c/WORK/NEW.ZIP"), (Names{"NOEXT", "other.txt"}));
    // The full listing would show any work file left behind. X.DATA is still there because this
    // run did not name it.
    EXPECT_EQ(names("c/WORK"), (Names{"AVPROG.EXE", "Clean.Dat", "LINK.ZIP", "NAMES.DAT", "NEW.ZIP",
                                      "OLD.ZIP", "SCANPM.EXE", "X.DATA", "avv.dat"}));
}

// Hostile trees in the archive's place or on its way: nothing outside the drive changes, and a
// refusal says why and writes nothing on the drive either.
TEST_F(Zip, HostileTreesChangeNothingOutsideTheDrive) {
    // Lies beside the drive folders, so the state of drive C: and that of this folder are compared
    // separately.
    const fs::path outside = root_ / "outside";
    const struct {
        const char* what;
        std::function<void()> setup;
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {"the archive is a link out",
         [&] { fs::create_symlink(outside / "x.zip", cwd_ / "T.ZIP"); },
         {"T.ZIP", "NOEXT"},
         15,
         "cannot read T.ZIP: it is a link that leads out of the drive"},
        // zip keeps the links of an archive that has several: it must never be handed one.
        {"the archive is a hard link to an outside one",
         [&] { fs::create_hard_link(outside / "x.zip", cwd_ / "T.ZIP"); },
         {"T.ZIP", "NOEXT"},
         0,
         ""},
        {"the archive is a pipe",
         [&] { ASSERT_EQ(::mkfifo((cwd_ / "T.ZIP").c_str(), 0644), 0); },
         {"T.ZIP", "NOEXT"},
         15,
         "T.ZIP is a pipe or device, not a file; it was left alone"},
        {"a folder on the way leads out",
         [&] { fs::create_directory_symlink(outside / "dir", cwd_ / "SUB"); },
         {"SUB\\T.ZIP", "NOEXT"},
         15,
         "Path not found - SUB\\T.ZIP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each case, because the end of the loop removes it. It must exist before
        // setup(), since a hard link needs its target.
        fs::create_directories(outside / "dir");
        make("outside/x.zip", adaptertest::zipBytes({{"OLD.TXT", "old"}}));
        c.setup();
        // Both states are taken after setup(), so the planted link or pipe counts as part of what
        // must stay unchanged.
        const auto outsideBefore = adaptertest::treeState(outside);
        const auto driveBefore = adaptertest::treeState(root_ / "c");
        const auto r = run("zip", c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The empty text of the hard link case is found in any output, so there this check asks
        // for nothing.
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(adaptertest::treeState(outside), outsideBefore);
        EXPECT_EQ(adaptertest::leftovers(cwd_), Names{});
        if (c.status != 0) {
            EXPECT_EQ(adaptertest::treeState(root_ / "c"), driveBefore);
        } else {
            // lstat looks at T.ZIP itself and not at what a link points to. Writing into the old
            // file would leave the link count at 2, shared with outside/x.zip; a count of 1 shows
            // a new file took its place.
            struct stat st {};
            ASSERT_EQ(::lstat((cwd_ / "T.ZIP").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1);
            EXPECT_EQ(entries("c/WORK/T.ZIP"), (Names{"NOEXT", "OLD.TXT"}));
        }
        fs::remove_all(outside);
        // fs::remove takes away a link and not its target, and does not fail when the name is
        // missing, so both calls suit every case.
        fs::remove(cwd_ / "T.ZIP");
        fs::remove(cwd_ / "SUB");
    }
}

TEST(ZipArguments, OptionsAnywhereTheArchiveFirstTheFilesAfter) {
    const auto r = zipadapter::parseZipArguments({"-9", "AV", "-q", "A.EXE", "*.DAT"});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.archive, "AV.ZIP");
    EXPECT_EQ(r.options, (std::vector<std::string>{"-9", "-q"}));
    EXPECT_EQ(r.files, (std::vector<std::string>{"A.EXE", "*.DAT"}));
    // Only the last part of the path decides whether .ZIP is added: the dot in the folder X.Y does
    // not count as an extension of AV.
    EXPECT_EQ(zipadapter::parseZipArguments({"A:\\X.Y\\AV"}).archive, "A:\\X.Y\\AV.ZIP");
    // No arguments at all ask for help, while an option without an archive is an error.
    EXPECT_TRUE(zipadapter::parseZipArguments({}).help);
    EXPECT_NE(zipadapter::parseZipArguments({"-q"}).error, "");
}

}  // namespace
