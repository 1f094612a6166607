// UNZIP.EXE run for real on temporary drives: it extracts into the current folder only, never
// through a link, replaces a file whose name differs only in case, chooses members by DOS
// wildcards, and leaves every file whole when the archive is damaged.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>

#include "tests/support/read_file.h"
#include "tests/tools/adapter_fixture.h"
#include "tools/unzip/unzip_arguments.h"

namespace {

using adaptertest::AdapterTest;
using adaptertest::Entry;
namespace fs = std::filesystem;
using zentis::testing::readWholeFile;
using Names = std::vector<std::string>;

// The tests build a small tree of drive folders under root_, run the unzip adapter on it as a
// child process, and judge it by exit status, messages and the files left on disk. make, read,
// names and makeZip take paths below root_, while cwd_ is the working folder c/WORK unless a test
// moves it. Table-driven tests run their rows in that one tree, so whatever a row leaves behind
// would show in the next row's listing. Expected listings are in byte order, upper case before
// lower. The last test calls the pattern matcher and the argument parser directly, with no child
// process.
class Unzip : public AdapterTest {};

TEST_F(Unzip, AnExtractedFileReplacesTheOneWhoseNameDiffersOnlyInCase) {
    make("c/WORK/avv.dat", "old avv");
    make("c/WORK/Names.Dat", "old names");
    // The host folder can hold two spellings of what DOS sees as one name. Extracting NAMES.DAT
    // must leave a single file of that name: NAMES.dat stays with the new content and Names.Dat is
    // gone.
    make("c/WORK/NAMES.dat", "old names twin");
    make("c/WORK/KEEP.DAT", "kept");
    makeZip("c/WORK/dat-4711.zip", {{"AVV.DAT", "new avv"}, {"NAMES.DAT", "new names"}});
    const auto r = run("unzip", {"-o", "DAT-4711.ZIP"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The files keep the spelling they had on disk, not the archive's: AVV.DAT lands in avv.dat.
    EXPECT_EQ(names("c/WORK"), (Names{"KEEP.DAT", "NAMES.dat", "avv.dat", "dat-4711.zip"}));
    EXPECT_EQ(read("c/WORK/avv.dat"), "new avv");
    EXPECT_EQ(read("c/WORK/NAMES.dat"), "new names");
    EXPECT_EQ(read("c/WORK/KEEP.DAT"), "kept");
    // The archive is stored as dat-4711.zip, yet the message must show the name as it was typed.
    EXPECT_NE(r.out.find("Archive:  DAT-4711.ZIP"), std::string::npos) << r.out;
}

TEST_F(Unzip, MembersAreChosenByDosWildcardsOneFolderLevelAtATime) {
    // After name and content, an Entry takes a link flag and a folder flag. SUB/ is a folder
    // entry, and LNK.DAT is a link entry whose content is its target.
    makeZip("c/WORK/D.ZIP", {{"X.DAT", "x"},
                             {"y.dat", "y"},
                             {"SUB/", "", false, true},
                             {"SUB/Z.DAT", "z"},
                             {"README.TXT", "r"},
                             {"LNK.DAT", "/etc/passwd", true}});
    // `top` is the listing of the working folder after the run and `sub` tells whether SUB/Z.DAT
    // came out. "*.DAT" must not reach into SUB, which takes a pattern with the folder in it, and
    // several patterns add up: "readme.*" with "Y.DAT" gives both files. No pattern at all means
    // every member but the link.
    const struct {
        std::vector<std::string> members;
        Names top;
        bool sub;
    } cases[] = {
        {{"*.DAT"}, {"D.ZIP", "X.DAT", "y.dat"}, false},
        {{"*.dat"}, {"D.ZIP", "X.DAT", "y.dat"}, false},
        {{"sub\\*.dat"}, {"D.ZIP", "SUB"}, true},
        {{"readme.*", "Y.DAT"}, {"D.ZIP", "README.TXT", "y.dat"}, false},
        {{}, {"D.ZIP", "README.TXT", "SUB", "X.DAT", "y.dat"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members.empty() ? "(all)" : c.members.front());
        // Everything but the archive goes, so that the listing shows what this row alone
        // extracted.
        for (const auto& n : names("c/WORK")) {
            if (n != "D.ZIP") {
                fs::remove_all(cwd_ / n);
            }
        }
        std::vector<std::string> args = {"-o", "d.zip"};
        args.insert(args.end(), c.members.begin(), c.members.end());
        const auto r = run("unzip", args);
        // Both 0 and 1 pass: some patterns take in LNK.DAT, which is left out, and the test does
        // not pin down whether that counts as a warning.
        EXPECT_LE(r.status, 1) << r.err;
        EXPECT_EQ(names("c/WORK"), c.top);
        EXPECT_EQ(fs::exists(cwd_ / "SUB/Z.DAT"), c.sub);
        // symlink_status looks at the link itself. Plain exists() on the path would follow it and
        // miss a link whose target is absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(cwd_ / "LNK.DAT"))) << "a link was extracted";
    }
}

TEST_F(Unzip, HostileArchivesWriteNothingOutsideTheFolderAndNoLink) {
    const fs::path outside = root_ / "outside";
    const std::string absolute = (outside / "abs.txt").string();
    // The third row needs both entries in this order: were the link made first, lnk/evil.txt would
    // be written through it into the outside folder.
    const struct {
        const char* what;
        std::vector<Entry> entries;
    } cases[] = {
        {"names that climb out", {{"../up.txt", "up"}, {"../../c/up2.txt", "up"}}},
        {"an absolute name", {{absolute, "abs"}}},
        {"a link entry and a file through it",
         {{"lnk", outside.string(), true}, {"lnk/evil.txt", "evil"}}},
        {"a link entry to a file outside", {{"pw.txt", (outside / "target.txt").string(), true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeZip("c/WORK/H.ZIP", c.entries);
        // The exit status is not checked here; what counts is what the run left on disk.
        run("unzip", {"-o", "H.ZIP"});
        EXPECT_EQ(names("outside"), Names{});
        // From c/WORK, ../up.txt would land in c, and ../../c/up2.txt goes up to the root and back
        // down into c. Either one would show up beside WORK.
        EXPECT_EQ(names("c"), Names{"WORK"});
        // The iterator does not descend into linked folders by default, but it still reports the
        // link as an entry, so a link at any depth is found.
        for (const auto& e : fs::recursive_directory_iterator(cwd_)) {
            EXPECT_FALSE(e.is_symlink()) << e.path();
        }
        for (const auto& n : names("c/WORK")) {
            fs::remove_all(cwd_ / n);
        }
    }
}

// A member pattern that looks like an option stays a pattern: unzip would read "-d FOLDER" after
// the archive as the folder to extract into.
TEST_F(Unzip, MembersThatLookLikeOptionsAreOnlyPatterns) {
    makeZip("c/WORK/O.ZIP", {{"-d.txt", "dash"}, {"A.TXT", "a"}});
    const std::string outside = (root_ / "outside").string();
    fs::create_directories(outside);
    // Each row would give another result if its members were read as options. "-x A.TXT" would
    // leave A.TXT out, but as two patterns it extracts just that file. "-D.TXT" must find the
    // member -d.txt, since patterns ignore case. The two -d rows match no member, so only the
    // archive remains.
    const struct {
        std::vector<std::string> members;
        Names top;
    } cases[] = {
        {{"-d", outside}, {"O.ZIP"}},
        {{"-d" + outside}, {"O.ZIP"}},
        {{"-x", "A.TXT"}, {"A.TXT", "O.ZIP"}},
        {{"-D.TXT"}, {"-d.txt", "O.ZIP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members.front());
        std::vector<std::string> args = {"-o", "O.ZIP"};
        args.insert(args.end(), c.members.begin(), c.members.end());
        run("unzip", args);
        EXPECT_EQ(names("outside"), Names{});
        EXPECT_EQ(names("c/WORK"), c.top);
        for (const auto& n : names("c/WORK")) {
            if (n != "O.ZIP") {
                fs::remove_all(cwd_ / n);
            }
        }
    }
}

// A linked folder and a linked file are treated differently: a member that would pass through the
// folder link is refused, while a file link with the member's own name is replaced by a real file.
TEST_F(Unzip, LinksInTheFolderAreNeverWrittenThrough) {
    make("outside/target.txt", "outside file");
    // The entries are spelled sub/ and t.txt while the links are SUB and T.TXT, so the link check
    // has to work on the name found on disk, not on the one in the archive.
    fs::create_directory_symlink(root_ / "outside", cwd_ / "SUB");
    fs::create_symlink(root_ / "outside/target.txt", cwd_ / "T.TXT");
    makeZip("c/WORK/L.ZIP", {{"sub/EVIL.TXT", "evil"}, {"t.txt", "new t"}});
    const auto r = run("unzip", {"-o", "L.ZIP"});
    // Status 1 means that one member was refused and the rest extracted: sub/EVIL.TXT is left out,
    // t.txt is written.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SUB is a link"), std::string::npos) << r.err;
    EXPECT_EQ(names("outside"), Names{"target.txt"});
    EXPECT_EQ(read("outside/target.txt"), "outside file");
    // The file link of the entry's name is replaced itself.
    EXPECT_FALSE(fs::is_symlink(cwd_ / "T.TXT"));
    EXPECT_EQ(read("c/WORK/T.TXT"), "new t");
    EXPECT_EQ(names("c/WORK"), (Names{"L.ZIP", "SUB", "T.TXT"}));
}

TEST_F(Unzip, AReadOnlyFileIsNotReplaced) {
    const fs::path kept = make("c/WORK/avv.dat", "old avv");
    // With the write bits gone the file is read-only in the DOS sense. The host alone would still
    // let it be replaced by a rename, which needs write permission on the folder and not on the
    // file.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    makeZip("c/WORK/-DAT.ZIP", {{"AVV.DAT", "new avv"}, {"B.DAT", "b"}});
    const auto r = run("unzip", {"-o", "-DAT.ZIP"});
    EXPECT_EQ(r.status, 10) << "a name starting with '-' is an option, as in DOS";
    const auto s = run("unzip", {"-o", ".\\-DAT.ZIP"});
    // The refusal concerns avv.dat alone, so B.DAT is still extracted and the status is 1, not a
    // failure of the whole run.
    EXPECT_EQ(s.status, 1) << s.err;
    EXPECT_NE(s.err.find("avv.dat is read-only (Access denied)"), std::string::npos) << s.err;
    EXPECT_EQ(read("c/WORK/avv.dat"), "old avv");
    EXPECT_EQ(read("c/WORK/B.DAT"), "b");
}

TEST_F(Unzip, ADamagedArchiveReplacesNothing) {
    make("c/WORK/AVV.DAT", "old avv");
    std::string bytes = adaptertest::zipBytes({{"AVV.DAT", "new avv, longer"}, {"B.DAT", "b"}});
    // A local header takes 30 bytes and the name AVV.DAT 7, so with no extra field the data starts
    // at offset 37 and byte 40 is the fourth byte of it.
    bytes[40] ^= 0x55;  // inside the first entry's data: its check fails
    make("c/WORK/BAD.ZIP", bytes);
    const auto r = run("unzip", {"-o", "BAD.ZIP"});
    EXPECT_GT(r.status, 1);
    EXPECT_NE(r.err.find("no file was changed"), std::string::npos) << r.err;
    // B.DAT is undamaged but must be missing too: one bad member stops the whole extraction before
    // any file is put in place.
    EXPECT_EQ(names("c/WORK"), (Names{"AVV.DAT", "BAD.ZIP"}));
    EXPECT_EQ(read("c/WORK/AVV.DAT"), "old avv");

    const auto test = run("unzip", {"-t", "bad.zip"});
    EXPECT_NE(test.status, 0);
    makeZip("c/WORK/GOOD.ZIP", {{"A.DAT", "a"}});
    // GOOD has no extension, so the lookup has to add .ZIP to find the archive.
    const auto good = run("unzip", {"-t", "GOOD"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("No errors detected"), std::string::npos) << good.out;
    EXPECT_FALSE(fs::exists(cwd_ / "A.DAT")) << "-t extracts nothing";
}

TEST_F(Unzip, WithoutOAnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    makeZip("c/WORK/Q.ZIP", {{"A.DAT", "new a"}, {"B.DAT", "new b"}});
    // `input` is what the user types, and `a` and `b` are the contents expected afterwards. In the
    // first row y replaces A.DAT and n keeps B.DAT; a capital A or N answers for all the files at
    // once, so one line is enough for both.
    const struct {
        const char* input;
        const char* a;
        const char* b;
    } cases[] = {
        {"y\nn\n", "new a", "old b"},
        {"A\n", "new a", "new b"},
        {"N\n", "old a", "old b"},
        {"", "old a", "old b"},  // the end of the input counts as None
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Both files are put back for each row, as an earlier row may have replaced them.
        make("c/WORK/a.dat", "old a");
        make("c/WORK/B.DAT", "old b");
        const auto r = run("unzip", {"Q.ZIP"}, c.input);
        EXPECT_LE(r.status, 1) << r.err;
        // The question names the member as the archive spells it, A.DAT, although the file on disk
        // is a.dat.
        EXPECT_NE(r.out.find("replace A.DAT? [y]es, [n]o, [A]ll, [N]one: "), std::string::npos);
        EXPECT_EQ(read("c/WORK/a.dat"), c.a);
        EXPECT_EQ(read("c/WORK/B.DAT"), c.b);
        EXPECT_EQ(names("c/WORK"), (Names{"B.DAT", "Q.ZIP", "a.dat"}));
    }
    // With -n the existing file stays without a question; no input is given here that could answer
    // one.
    make("c/WORK/a.dat", "old a");
    ASSERT_LE(run("unzip", {"-n", "Q.ZIP"}).status, 1);
    EXPECT_EQ(read("c/WORK/a.dat"), "old a");
}

TEST_F(Unzip, ArchivesAreDosNamesOnTheDrives) {
    makeZip("a/FLOPPY.ZIP", {{"F.DAT", "f"}});
    // The archive is on A: but its files go to the current folder on C:, not beside the archive.
    ASSERT_LE(run("unzip", {"-o", "a:\\floppy"}).status, 1);
    EXPECT_EQ(read("c/WORK/F.DAT"), "f");
    // Status 9 stands for an archive that cannot be found or opened. A drive without a disk gets
    // its own message, so the user can tell it from a missing file.
    const struct {
        const char* name;
        const char* said;
    } cases[] = {
        {"MISSING.ZIP", "cannot find or open MISSING.ZIP"},
        {"B:\\X.ZIP", "Not ready reading drive B"},
        {"..\\..\\..\\outside\\X.ZIP", "cannot find or open"},
    };
    make("outside/X.ZIP", adaptertest::zipBytes({{"O.DAT", "o"}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run("unzip", {"-o", c.name});
        EXPECT_EQ(r.status, 9);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // F.DAT from the first run is all there is, so none of the failed lookups extracted anything.
    EXPECT_EQ(names("c/WORK"), Names{"F.DAT"});
}

// -l, -t and -v read the archive the lookup found, and every message names it by its DOS name,
// never by a host path or the handle unzip reads.
TEST_F(Unzip, ListingsAndTestsShowTheDosName) {
    makeZip("a/FLOPPY.ZIP", {{"F.DAT", "f"}});
    // The text starts with the signature of a local header but has no directory behind it, so it
    // is found as a file and fails only when it is read as an archive.
    make("a/BROKEN.ZIP", "PK\x03\x04 this is no archive");
    // `shown` is the name as typed, in the user's own case, with .ZIP added where it was left out:
    // a:\floppy becomes a:\floppy.ZIP. A null `entry` marks the row that must fail and so has no
    // member to list.
    const struct {
        std::vector<std::string> args;
        const char* shown;
        const char* entry;
    } cases[] = {
        {{"-l", "a:\\floppy"}, "a:\\floppy.ZIP", "F.DAT"},
        {{"-t", "A:\\FLOPPY.ZIP"}, "A:\\FLOPPY.ZIP", "F.DAT"},
        {{"-v", "a:floppy.zip"}, "a:floppy.zip", "F.DAT"},
        {{"-t", "A:\\BROKEN.ZIP"}, "A:\\BROKEN.ZIP", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto r = run("unzip", c.args);
        // Both streams are joined because the name, or a host path that must not appear, could be
        // in either.
        const std::string said = r.out + r.err;
        EXPECT_NE(said.find(c.shown), std::string::npos) << said;
        if (c.entry != nullptr) {
            EXPECT_EQ(r.status, 0) << said;
            EXPECT_NE(said.find(c.entry), std::string::npos) << said;
        } else {
            EXPECT_NE(r.status, 0) << said;
        }
        // A path below /proc/ would be the handle by which unzip reads the archive; the next check
        // does the same for the host folder.
        EXPECT_EQ(said.find("/proc/"), std::string::npos) << said;
        EXPECT_EQ(said.find(root_.string()), std::string::npos) << said;
    }
}

// The program's own executables in the working folder are never replaced by an extracted file,
// nor by an archive ZIP makes; the other files are extracted as ever.
TEST_F(Unzip, ProgramsInUseAreNotReplaced) {
    // Drive H: is the root folder itself, so that ZENTIS.EXE and COMMAND.COM there lie on a drive
    // and can be named as targets.
    std::ofstream(root_ / "ZENTIS.INI") << "DRIVE_C=c\nDRIVE_H=" << root_.string() << "\n";
    make("ZENTIS.EXE", "the program");
    make("COMMAND.COM", "the interpreter");
    // The member zentis.exe differs in case from the file on disk, so the check for programs in
    // use has to ignore case as well.
    makeZip("X.ZIP", {{"zentis.exe", "replaced"}, {"COMMAND.COM", "replaced"}, {"A.DAT", "a"}});
    cwd_ = root_;
    const auto r = run("unzip", {"-o", "X.ZIP"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("ZENTIS.EXE is a program in use; not replaced"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("COMMAND.COM is a program in use; not replaced"), std::string::npos)
        << r.err;
    EXPECT_EQ(read("ZENTIS.EXE"), "the program");
    EXPECT_EQ(read("COMMAND.COM"), "the interpreter");
    EXPECT_EQ(read("A.DAT"), "a");
    // ZIP is asked to make an archive under the program's own name and must refuse it as UNZIP
    // did.
    const auto zipped = run("zip", {"H:\\ZENTIS.EXE", "A.DAT"});
    EXPECT_NE(zipped.status, 0);
    EXPECT_NE(zipped.err.find("program in use"), std::string::npos) << zipped.err;
    EXPECT_EQ(read("ZENTIS.EXE"), "the program");
    // A refused file must leave no temporary file behind either, from UNZIP or from ZIP.
    EXPECT_EQ(adaptertest::leftovers(root_), std::vector<std::string>{});
}

TEST_F(Unzip, ACopyOnTheRamDriveWorksFromThere) {
    // As the boot disk does: COPY UNZIP.EXE Z:\, then UNZIP AV.ZIP on Z:.
    fs::copy_file(zentis::testing::binDir() / "dos-unzip", cwd_ / "UNZIP.EXE");
    fs::permissions(cwd_ / "UNZIP.EXE", fs::perms::owner_all, fs::perm_options::add);
    makeZip("z/AV.ZIP", {{"AVPROG.EXE", "program"}, {"NAMES.DAT", "names"}});
    const fs::path command = zentis::testing::binDir() / "command";
    const auto copied =
        zentis::testing::runProcess({command.string(), "/C", "COPY UNZIP.EXE Z:\\"}, options());
    ASSERT_TRUE(fs::exists(root_ / "z/UNZIP.EXE")) << copied.out << copied.err;
    // With the original gone, the next command can find only the copy on Z:.
    fs::remove(cwd_ / "UNZIP.EXE");
    auto onZ = options();
    onZ.cwd = root_ / "z";
    // No -o is needed: neither member exists on Z: yet, so there is nothing to ask about.
    const auto r = zentis::testing::runProcess({command.string(), "/C", "UNZIP AV.ZIP"}, onZ);
    EXPECT_EQ(read("z/NAMES.DAT"), "names") << r.out << r.err;
    EXPECT_EQ(read("z/AVPROG.EXE"), "program");
}

// Hostile trees in the archive's place or in an extracted file's: nothing outside the drive
// changes, nothing waits on a pipe, and what is refused is named.
TEST_F(Unzip, HostileTreesChangeNothingOutsideTheDrive) {
    const fs::path outside = root_ / "outside";
    // `setup` puts the trap in place once the common files exist. An empty `said` is found in any
    // text, so the row that succeeds passes the message check. An ASSERT inside a setup ends only
    // that lambda, not the test.
    const struct {
        const char* what;
        std::function<void()> setup;
        const char* archive;
        int status;
        const char* said;
    } cases[] = {
        {"the archive is a link out",
         [&] { fs::create_symlink(outside / "x.zip", cwd_ / "L.ZIP"); }, "L.ZIP", 9,
         "cannot open L.ZIP: it is a link that leads out of the drive"},
        {"the archive is a pipe", [&] { ASSERT_EQ(::mkfifo((cwd_ / "P.ZIP").c_str(), 0644), 0); },
         "P.ZIP", 9, "cannot find or open P.ZIP"},
        {"a file to replace is a hard link to an outside one",
         [&] { fs::create_hard_link(outside / "a.dat", cwd_ / "A.DAT"); }, "D.ZIP", 0, ""},
        {"a pipe in a file's place",
         [&] { ASSERT_EQ(::mkfifo((cwd_ / "a.dat").c_str(), 0644), 0); }, "D.ZIP", 1,
         "cannot extract A.DAT: a.dat is a pipe or device, not a file; it was left alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeZip("outside/x.zip", {{"O.DAT", "o"}});
        make("outside/a.dat", "outside a");
        makeZip("c/WORK/D.ZIP", {{"A.DAT", "new a"}});
        c.setup();
        // The state is taken after setup, so that anything setup itself does outside is not
        // counted as a change by the run.
        const auto outsideBefore = adaptertest::treeState(outside);
        const auto r = run("unzip", {"-o", c.archive});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(adaptertest::treeState(outside), outsideBefore);
        EXPECT_EQ(adaptertest::leftovers(cwd_), Names{});
        // O.DAT exists only in outside/x.zip, so finding it here would mean that the link out of
        // the drive had been followed.
        EXPECT_FALSE(fs::exists(cwd_ / "O.DAT"));
        if (c.status == 0) {
            struct stat st {};
            ASSERT_EQ(::lstat((cwd_ / "A.DAT").c_str(), &st), 0);
            // A link count of 1 shows that A.DAT is a new file put in place of the hard link.
            // Writing into the old one would have changed outside/a.dat, which shares its data.
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1);
            EXPECT_EQ(read("c/WORK/A.DAT"), "new a");
        }
        fs::remove_all(outside);
        for (const auto& n : names("c/WORK")) {
            fs::remove_all(cwd_ / n);
        }
    }
}

// unzip asks for an archive's password on the terminal itself, not on its input. Started from a
// terminal, it must not get to ask: the adapter gives it a session of its own, so the question
// cannot come and the run ends instead of waiting for ever.
TEST_F(Unzip, ItNeverAsksThroughTheTerminal) {
    make("c/WORK/A.DAT", "plain");
    // The system's zip really encrypts the member, so unzip has a reason to ask for the password.
    const auto made = zentis::testing::runProcess(
        {"/usr/bin/zip", "-q", "-P", "secret", (cwd_ / "S.ZIP").string(), "A.DAT"}, options());
    ASSERT_EQ(made.status, 0) << made.err;
    fs::remove(cwd_ / "A.DAT");
    const std::string program = (zentis::testing::binDir() / "dos-unzip").string();
    const std::string home = root_.string();
    int terminal = -1;
    // forkpty makes the new terminal the child's controlling one, so a question put through
    // /dev/tty would reach it and wait for an answer.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    // The child must end in execl or _exit. Returning from here would run the rest of the tests a
    // second time in the copied process.
    if (pid == 0) {
        ::setenv("ZENTIS_HOME", home.c_str(), 1);
        if (::chdir(cwd_.c_str()) == 0) {
            ::execl(program.c_str(), "UNZIP.EXE", "-o", "S.ZIP", static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    std::string screen;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The terminal is read while waiting, because a child that fills its buffer would block and
    // look as if it were asking for a password.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(terminal);
            FAIL() << "unzip waited on the terminal:\n" << screen;
        }
        pollfd p{terminal, POLLIN, 0};
        // The wait is at most 50 milliseconds, so the loop soon returns to check the child and the
        // deadline even when nothing is printed.
        if (::poll(&p, 1, 50) > 0) {
            char buf[512];
            // A read can fail once the child has closed its side of the terminal. That is ignored,
            // as waitpid is what ends the loop.
            const ssize_t n = ::read(terminal, buf, sizeof buf);
            if (n > 0) {
                screen.append(buf, static_cast<size_t>(n));
            }
        }
    }
    ::close(terminal);
    // The run must end by itself and with an error; a child ended by a signal does not pass.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << "\n" << screen;
    EXPECT_EQ(names("c/WORK"), Names{"S.ZIP"});
}

// The update's extraction: UNZIP -o -d DATNEW.$$$ ARCHIVE A.DAT B.DAT puts the named members
// into that existing folder, by the same rules as into the current one; a -d that names no
// usable folder is refused and changes nothing.
TEST_F(Unzip, MinusDExtractsIntoAnExistingFolderOnADrive) {
    const fs::path outside = root_ / "outside";
    const struct {
        const char* what;
        std::function<void()> setup;
        const char* folder;
        const char* landed;  // where A.DAT and B.DAT land, under the root; "" when refused
        const char* said;
    } cases[] = {
        {"a folder beneath the current one", [&] { fs::create_directory(cwd_ / "DATNEW.$$$"); },
         "DATNEW.$$$", "c/WORK/DATNEW.$$$", ""},
        {"its case differs, and so does a file's in it",
         [&] { make("c/WORK/datnew.$$$/a.dat", "old a"); }, "DATNEW.$$$", "c/WORK/datnew.$$$", ""},
        {"another drive's root", [] {}, "A:\\", "a", ""},
        {"a link that stays on the drive",
         [&] {
             // The target is relative to the folder that holds the link: ../REAL from c/WORK is
             // c/REAL, which is still on drive C:.
             fs::create_directory(root_ / "c/REAL");
             fs::create_directory_symlink("../REAL", cwd_ / "NEW");
         },
         "NEW", "c/REAL", ""},
        {"missing", [] {}, "DATNEW.$$$", "", "-d DATNEW.$$$: the folder does not exist"},
        {"a file", [&] { make("c/WORK/DATNEW.$$$", "a file"); }, "DATNEW.$$$", "",
         "-d DATNEW.$$$: it is a file, not a folder"},
        {"a device", [] {}, "NUL", "", "-d NUL: NUL is a device, not a folder"},
        {"a link out of the drive", [&] { fs::create_directory_symlink(outside, cwd_ / "OUT"); },
         "OUT", "", "-d OUT: it is a link that leads out of the drive"},
        {"a drive with no disk", [] {}, "B:\\", "", "Not ready reading drive B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(outside);
        makeZip("c/WORK/dat-4711.zip",
                {{"A.DAT", "new a"}, {"B.DAT", "new b"}, {"C.DAT", "not named"}});
        c.setup();
        const auto outsideBefore = adaptertest::treeState(outside);
        const auto before = adaptertest::treeState(root_ / "c");
        // The -d and its folder come before the archive here; after the archive they would be
        // member patterns.
        const auto r = run("unzip", {"-o", "-d", c.folder, "dat-4711.zip", "A.DAT", "B.DAT"});
        EXPECT_EQ(adaptertest::treeState(outside), outsideBefore);
        // An empty `landed` marks a row in which the folder must be refused.
        if (*c.landed != 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            const fs::path in = root_ / c.landed;
            // The row that starts with a.dat keeps that spelling, and the others get A.DAT from
            // the archive. The check further down makes sure that the two never stand side by
            // side.
            EXPECT_EQ(readWholeFile(in / (fs::exists(in / "a.dat") ? "a.dat" : "A.DAT")), "new a");
            EXPECT_EQ(readWholeFile(in / "B.DAT"), "new b");
            EXPECT_FALSE(fs::exists(in / "C.DAT"));
            EXPECT_FALSE(fs::exists(in / "A.DAT") && fs::exists(in / "a.dat"));
            EXPECT_EQ(adaptertest::leftovers(in), Names{});
            EXPECT_FALSE(fs::exists(cwd_ / "A.DAT"));
        } else {
            // An unusable folder gives status 10, the same as a wrong option, and the whole of
            // drive C: must be as it was before.
            EXPECT_EQ(r.status, 10);
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
            EXPECT_EQ(adaptertest::treeState(root_ / "c"), before);
        }
        EXPECT_EQ(adaptertest::leftovers(cwd_), Names{});
        // The rows place files and links in several folders, so all three are removed whole and
        // the working folder and A: are made anew. remove_all deletes a link itself and does not
        // follow it.
        for (const char* d : {"c", "a", "outside"}) {
            fs::remove_all(root_ / d);
        }
        fs::create_directories(cwd_);
        fs::create_directories(root_ / "a");
    }
}

// The sizes an archive declares are checked before anything is written, and held to while it is
// extracted: a zip bomb, a set larger than DAT_SIZE_LIMIT or than the disk, and an encrypted
// archive (whose password unzip would ask for) change nothing.
TEST_F(Unzip, ArchivesThatWouldFillTheDiskOrAskChangeNothing) {
    // Five megabytes of zeros, deflated by the system's zip to a few kilobytes.
    make("c/WORK/ZEROS.DAT", std::string(5 << 20, '\0'));
    ASSERT_EQ(
        zentis::testing::runProcess({"/usr/bin/zip", "-q", "Z.ZIP", "ZEROS.DAT"}, options()).status,
        0);
    fs::remove(cwd_ / "ZEROS.DAT");
    const std::string honest = read("c/WORK/Z.ZIP");
    fs::remove(cwd_ / "Z.ZIP");
    // The same archive declaring 100 bytes, in the entry's local header and in the directory.
    std::string bomb = honest;
    // The size is a four-byte number with the lowest byte first, so 100 followed by three zeros
    // declares 100 bytes.
    const auto setSize = [&](size_t at) {
        bomb[at] = 100;
        bomb[at + 1] = bomb[at + 2] = bomb[at + 3] = 0;
    };
    // The uncompressed size is at offset 22 of a local header and at offset 24 of a directory
    // record. Both are changed, so the two declarations agree and only the data itself shows that
    // they are wrong.
    setSize(22);
    setSize(bomb.find("PK\x01\x02") + 24);
    // Sixteen entries of a terabyte each: more than any disk the tests run on holds free.
    std::vector<Entry> huge = {{"A.DAT", "a"}};
    // Sixteen times 2^40 bytes and the one byte of A.DAT make 17592186044417, the sum the message
    // must name.
    for (int i = 0; i < 16; ++i) {
        huge.push_back({"HUGE" + std::to_string(i) + ".DAT", "h", false, false, 0, 1ull << 40});
    }
    // `settings` go into the child's environment. The limit of 1M is 1048576 bytes, less than the
    // 5242880 of ZEROS.DAT. For the disk row it is raised to 1024G, which is 2^40 and just the
    // size of each HUGE entry, so no single file is over it and the free space has to decide.
    const struct {
        const char* what;
        std::string archive;
        std::map<std::string, std::string> settings;
        const char* said;
    } cases[] = {
        {"a bomb", bomb, {}, "ZEROS.DAT holds more than the archive declares (100 bytes)"},
        {"larger than the limit",
         honest,
         {{"ZENTIS_DAT_SIZE_LIMIT", "1M"}},
         "ZEROS.DAT would be 5242880 bytes, more than DAT_SIZE_LIMIT (1048576 bytes)"},
        {"larger than the disk",
         adaptertest::zipBytes(huge),
         {{"ZENTIS_DAT_SIZE_LIMIT", "1024G"}},
         "the files need 17592186044417 bytes, and only"},
        {"encrypted",
         adaptertest::zipBytes({{"A.DAT", "a"}, {"B.DAT", "b", false, false, 0, 0, 1}}),
         {},
         "is encrypted (B.DAT needs a password); no file was changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An old A.DAT stands ready in each row, since two of the archives hold a good A.DAT that
        // must not replace it.
        make("c/WORK/A.DAT", "old a");
        make("c/WORK/X.ZIP", c.archive);
        const auto before = adaptertest::treeState(cwd_);
        // The options are made anew for each row, so one row's limit does not carry over to the
        // next.
        auto o = options();
        for (const auto& [k, v] : c.settings) {
            o.env[k] = v;
        }
        const auto r = zentis::testing::runProcess(
            {(zentis::testing::binDir() / "dos-unzip").string(), "-o", "X.ZIP"}, o);
        EXPECT_GT(r.status, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(adaptertest::treeState(cwd_), before);
    }
    // The honest archive is extracted without the row's limit, which shows that it was the
    // setting, and not the archive, that caused the refusal above.
    make("c/WORK/X.ZIP", honest);
    const auto r = run("unzip", {"-o", "X.ZIP"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(cwd_ / "ZEROS.DAT"), 5u << 20);
}

// An entry's mode from the archive never makes a file the next update cannot replace, nor a
// set-user-id program: the owner may read and write it, and it is executable when it was so.
TEST_F(Unzip, OddModesInTheArchiveGiveOrdinaryFiles) {
    // umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    makeZip("c/WORK/M.ZIP", {{"NONE.DAT", "0", false, false, S_IFREG | 0000},
                             {"RO.DAT", "4", false, false, S_IFREG | 0444},
                             {"SUID.EXE", "s", false, false, S_IFREG | 04777},
                             {"PLAIN.EXE", "p", false, false, S_IFREG | 0755}});
    const auto r = run("unzip", {"-o", "M.ZIP"});
    ASSERT_EQ(r.status, 0) << r.err;
    // These are the modes before the umask is taken off: with 022, 0666 becomes 0644 and 0777
    // becomes 0755. The archive's mode decides only whether the file is executable.
    const struct {
        const char* name;
        mode_t mode;
    } cases[] = {{"NONE.DAT", 0666}, {"RO.DAT", 0666}, {"SUID.EXE", 0777}, {"PLAIN.EXE", 0777}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        ASSERT_EQ(::stat((cwd_ / c.name).c_str(), &st), 0);
        // The mask 07777 takes in the set-user-id bit, so SUID.EXE fails here if it keeps it.
        EXPECT_EQ(st.st_mode & 07777, c.mode & ~mask);
    }
    // Replaced again by the next extraction.
    EXPECT_EQ(run("unzip", {"-o", "M.ZIP"}).status, 0);
}

TEST_F(Unzip, ExtractedFilesKeepTheTimeTheArchiveHolds) {
    // 15 June 2024, 13:45:30 local time, as DOS writes it; and a date no calendar holds.
    const std::uint16_t date = ((2024 - 1980) << 9) | (6 << 5) | 15;
    // DOS keeps seconds in units of two, so 30 is stored as 15; an odd second could not be kept.
    const std::uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);
    Entry dated{"DATED.DAT", "d"};
    dated.dosDate = date;
    dated.dosTime = time;
    Entry odd{"ODD.DAT", "o"};
    // The month has four bits, so 13 fits the field although no such month exists. 44 is 2024
    // counted from 1980.
    odd.dosDate = (44 << 9) | (13 << 5) | 1;  // month 13
    makeZip("c/WORK/T.ZIP", {dated, odd});
    const auto r = run("unzip", {"-o", "T.ZIP"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((cwd_ / "DATED.DAT").c_str(), &st), 0);
    std::tm local{};
    ::localtime_r(&st.st_mtime, &local);
    // tm_year counts from 1900 and tm_mon from 0, so June 2024 is 124 and 5.
    EXPECT_EQ(local.tm_year, 124);
    EXPECT_EQ(local.tm_mon, 5);
    EXPECT_EQ(local.tm_mday, 15);
    EXPECT_EQ(local.tm_hour, 13);
    EXPECT_EQ(local.tm_min, 45);
    EXPECT_EQ(local.tm_sec, 30);
    // A date no calendar holds is carried over as libzip reads it: month 13 of 2024 is the
    // January after.
    ASSERT_EQ(::stat((cwd_ / "ODD.DAT").c_str(), &st), 0);
    ::localtime_r(&st.st_mtime, &local);
    EXPECT_EQ(local.tm_year, 125);
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 1);
}

TEST(UnzipArguments, MemberPatternsMatchOneComponentAtATime) {
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"*.DAT", "avv.dat", true},        {"*.DAT", "SUB/X.DAT", false},
        {"SUB\\*.DAT", "sub/x.dat", true}, {"SUB/*.DAT", "SUB/X.DAT", true},
        {"*.DAT", "X.DATA", false},        {"AV.*", "AV", true},
        {"?.DAT", "AB.DAT", false},        {"*", "SUB/X", false},
        {"X.DAT", "x.dat", true},          {"", "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.path);
        EXPECT_EQ(unzipadapter::memberMatches(c.pattern, c.path), c.matches);
    }
    // Letters may share one dash: -oq sets both overwrite and quiet, and what follows the archive
    // is a member pattern.
    const auto r = unzipadapter::parseUnzipArguments({"-oq", "DAT-4711.ZIP", "*.DAT"});
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.overwrite);
    EXPECT_EQ(r.quiet, 1);
    EXPECT_EQ(r.members, (std::vector<std::string>{"*.DAT"}));
    // -o and -n contradict each other, so together they are an error and neither wins.
    EXPECT_NE(unzipadapter::parseUnzipArguments({"-on", "X.ZIP"}).error, "");
    EXPECT_NE(unzipadapter::parseUnzipArguments({"-:", "X.ZIP"}).error, "");
}

}  // namespace
