// What the interpreter must never do, whatever it is given: reach outside a drive's folder, lose a
// file it was not asked to destroy, crash, or die of Ctrl-C. Each case is run on a temporary
// working folder through the built interpreter.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "dos/literal.h"
#include "dos/names.h"
#include "tests/support/read_file.h"
#include "tests/tools/command/command_harness.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

using commandtest::crlf;
using Names = std::vector<std::string>;

class Safety : public commandtest::CommandTest {
  protected:
    bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

// ---- A drive never escapes ----

// A batch file that removes its own current folder: DOS keeps the current folder, so names
// without a drive still land inside the drive.
TEST_F(Safety, TheCurrentFolderIsNeverRemoved) {
    make("c/GO.BAT",
         "@ECHO OFF\r\nMD X\r\nCD X\r\nECHO in x>KEEP.TXT\r\nDELTREE /Y ..\\X\r\nRD ..\\X\r\n"
         "ECHO made>NEW.TXT\r\nTYPE NEW.TXT\r\nCD\r\n");
    auto r = cmd("GO");
    EXPECT_TRUE(has(r.out, "made\r\nC:\\X\r\n")) << r.out;
    EXPECT_TRUE(fs::is_directory(cwd_ / "X"));
    EXPECT_EQ(names("c/X"), (Names{"NEW.TXT"})) << "emptied, kept, and still where names go";
    EXPECT_FALSE(fs::exists(root_ / "NEW.TXT"));
    EXPECT_FALSE(fs::exists("/NEW.TXT"));
    if (readWholeFile("/NEW.TXT") == "made\r\n") {
        fs::remove("/NEW.TXT");  // what the fault left on the host
    }
}

TEST_F(Safety, ADrivesHostFolderIsNeverRenamedOrRemoved) {
    make("z/keep.txt", "z");
    fs::create_directories(cwd_ / "SUB");
    struct Case {
        const char* line;
        std::string out;
    };
    const Case cases[] = {
        {"REN Z:\\ NEW", crlf({"Access denied"})},
        {"REN C:\\..\\.. X", crlf({"Access denied"})},
        {"REN . X", crlf({"Access denied"})},
        {"REN Z:\\.. X", crlf({"Access denied"})},
        {"RD Z:\\..", crlf({"Invalid path, not directory,", "or directory not empty"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd(c.line).out, c.out) << c.line;
    }
    EXPECT_EQ(names(""), (Names{"ZENTIS.INI", "c", "z"}));
    EXPECT_EQ(names("z"), (Names{"keep.txt"}));
    // DELTREE of a root by any spelling empties it and keeps it.
    for (const char* line : {"DELTREE /Y Z:\\.", "DELTREE /Y Z:\\..", "DELTREE /Y Z:\\"}) {
        make("z/f.txt", "f");
        fs::create_directories(root_ / "z/D/E");
        cmd(line);
        EXPECT_TRUE(fs::is_directory(root_ / "z")) << line;
        EXPECT_TRUE(fs::is_empty(root_ / "z")) << line;
    }
}

// The working folder lies on no drive when its own ZENTIS.INI maps C: elsewhere: the interpreter
// says so and reaches nothing.
TEST_F(Safety, AWorkingFolderOnNoDriveReachesNothingAbove) {
    make("secret.txt", "host secret");
    home_ = root_ / "w";
    writeOwnSettings("DRIVE_C=../c\n");
    cwd_ = home_;
    for (const char* line : {"TYPE ..\\secret.txt", "ECHO x > ..\\written.txt", "DIR .."}) {
        auto r = cmd(line);
        EXPECT_FALSE(has(r.out + r.err, "host secret")) << line;
        EXPECT_TRUE(has(r.err, "lies on no drive")) << line << ": " << r.err;
        EXPECT_EQ(r.status, 1) << line;
    }
    EXPECT_FALSE(fs::exists(root_ / "written.txt"));
}

TEST_F(Safety, LinksThatPointOutAreNeverWrittenThroughOrEntered) {
    make("outside.txt", "outside");
    make("outdir/f.txt", "far");
    fs::create_symlink(root_ / "outside.txt", root_ / "z/OUT.TXT");
    fs::create_symlink(root_ / "outside.txt", root_ / "z/APP.TXT");
    fs::create_symlink(root_ / "outside.txt", root_ / "z/CP.TXT");
    fs::create_symlink(root_ / "outside.txt", root_ / "z/DEL.TXT");
    fs::create_symlink(root_ / "outdir", root_ / "z/LINKDIR");
    make("c/new.txt", "new");
    struct Case {
        const char* line;
        std::string out;
    };
    const Case cases[] = {
        {"ECHO x > Z:\\OUT.TXT", ""},
        {"ECHO y >> Z:\\APP.TXT", ""},
        {"COPY NEW.TXT Z:\\CP.TXT", crlf({"        1 file(s) copied"})},
        {"DEL Z:\\DEL.TXT", ""},
        {"CD Z:\\LINKDIR", crlf({"Invalid directory"})},
        {"DIR /B Z:\\LINKDIR\\*.*", crlf({"File not found"})},
        {"TYPE Z:\\LINKDIR\\F.TXT", crlf({"File not found - Z:\\LINKDIR\\F.TXT"})},
        {"ECHO z > Z:\\LINKDIR\\NEW.TXT", crlf({"File creation error"})},
        {"DELTREE /Y Z:\\LINKDIR", crlf({"Deleting Z:\\LINKDIR..."})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd(c.line).out, c.out) << c.line;
    }
    EXPECT_EQ(readWholeFile(root_ / "outside.txt"), "outside");
    EXPECT_EQ(names("outdir"), (Names{"f.txt"}));
    EXPECT_EQ(readWholeFile(root_ / "z/OUT.TXT"), "x \r\n");
    EXPECT_EQ(readWholeFile(root_ / "z/APP.TXT"), "outsidey \r\n")
        << "the link became a file of its own";
    EXPECT_EQ(readWholeFile(root_ / "z/CP.TXT"), "new");
    EXPECT_EQ(names("z"), (Names{"APP.TXT", "CP.TXT", "OUT.TXT"}));
}

TEST_F(Safety, LinksAreReadAndRunThrough) {
    make("outside.txt", "outside");
    fs::create_symlink(root_ / "outside.txt", root_ / "c/IN.TXT");
    fs::create_symlink(bin_ / "argprint", root_ / "c/TOOL.EXE");
    fs::create_directories(root_ / "c/Real");
    make("c/Real/x.txt", "x");
    fs::create_symlink(root_ / "c/Real", root_ / "c/Alias");
    EXPECT_EQ(cmd("TYPE IN.TXT").out, "outside");
    EXPECT_EQ(cmd("COPY IN.TXT Z:").out, crlf({"        1 file(s) copied"}));
    EXPECT_FALSE(fs::is_symlink(root_ / "z/IN.TXT"));
    EXPECT_EQ(readWholeFile(root_ / "z/IN.TXT"), "outside");
    EXPECT_EQ(cmd("TOOL").out, "544f4f4c\n");
    // A link to a folder on the same drive is entered; .. leads back inside the drive.
    EXPECT_EQ(run({}, "CD ALIAS\nDIR /B\nCD ..\nCD\n").out,
              "C:\\>C:\\REAL>x.txt\r\nC:\\REAL>C:\\>C:\\\r\nC:\\>\r\n");
}

TEST_F(Safety, ADriveWhoseFolderIsALinkWorks) {
    fs::create_directories(root_ / "floppy");
    fs::create_symlink(root_ / "floppy", root_ / "mnt");
    writeSettings("DRIVE_A=mnt\n");
    make("c/f.txt", "f");
    EXPECT_EQ(cmd("COPY F.TXT A:").out, crlf({"        1 file(s) copied"}));
    EXPECT_EQ(run({}, "A:\nCD ..\nDIR /B\n").out, "C:\\>A:\\>A:\\>f.txt\r\nA:\\>\r\n");
    EXPECT_EQ(cmd("DELTREE /Y A:\\").out, crlf({"Deleting A:\\F.TXT..."}));
    EXPECT_TRUE(fs::is_empty(root_ / "floppy"));
}

// A drive mapped by mistake to the working folder's parent: its wipe destroys nothing, and the
// refusal shows on the screen although the output goes to NUL.
TEST_F(Safety, AWipeThatWouldReachTheWorkingFolderIsRefused) {
    home_ = root_ / "disk/zentis";
    writeOwnSettings("DRIVE_C=.\nDRIVE_A=..\n");
    make("disk/zentis/PROFILE$", "mine");
    make("disk/other.txt", "other");
    cwd_ = home_;
    for (const char* line : {"DELTREE /Y A:\\ >NUL", "DELTREE /Y A:\\*.* >NUL",
                             "DELTREE /Y A:\\ZENTIS >NUL", "DELTREE /Y C:\\ >NUL"}) {
        auto r = cmd(line);
        EXPECT_TRUE(has(r.err, "holds the working folder; nothing deleted")) << line << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
    auto del = cmd("DEL C:\\*.* >NUL", "y\n");
    EXPECT_TRUE(has(del.err, "nothing deleted")) << del.err;
    EXPECT_EQ(readWholeFile(home_ / "PROFILE$"), "mine");
    EXPECT_EQ(readWholeFile(root_ / "disk/other.txt"), "other");
}

TEST_F(Safety, DeltreeDeletesWhateverTheAttributes) {
    make("z/Locked/Deep/ro.txt", "ro");
    make("z/ro.txt", "ro");
    ::chmod((root_ / "z/Locked/Deep/ro.txt").c_str(), 0444);
    ::chmod((root_ / "z/ro.txt").c_str(), 0444);
    ::chmod((root_ / "z/Locked/Deep").c_str(), 0555);
    EXPECT_EQ(cmd("DELTREE /Y Z:\\*.*").out,
              crlf({"Deleting Z:\\LOCKED...", "Deleting Z:\\RO.TXT..."}));
    EXPECT_TRUE(fs::is_empty(root_ / "z"));
}

// ---- Hostile trees ----

// Drive Z: holding what could lead a write outside it: a link to a file outside, a hard link to
// a file outside, a FIFO in a file's place, a read-only file, and a folder that is a link to a
// folder outside. Every command that writes is run against each; the outside folder must keep
// its entries, their text and their modes, and the command must answer as DOS does.
class HostileTree : public Safety {
  protected:
    void SetUp() override {
        Safety::SetUp();
        make("c/NEW.TXT", "new");
    }
    void build() {
        std::error_code ec;
        fs::remove_all(root_ / "out", ec);
        for (const auto& e : fs::directory_iterator(root_ / "z")) {
            fs::remove_all(e.path());
        }
        make("out/secret.txt", "secret");
        make("out/hard.txt", "hard");
        make("out/dir/f.txt", "far");
        fs::create_directories(root_ / "out/dir/sub");
        fs::create_symlink(root_ / "out/secret.txt", root_ / "z/LINK.TXT");
        fs::create_hard_link(root_ / "out/hard.txt", root_ / "z/HARD.TXT");
        ASSERT_EQ(::mkfifo((root_ / "z/FIFO.TXT").c_str(), 0644), 0);
        make("z/RO.TXT", "ro");
        ::chmod((root_ / "z/RO.TXT").c_str(), 0444);
        fs::create_symlink(root_ / "out/dir", root_ / "z/OUTDIR");
    }
    // Every entry below the outside folder: its kind, mode, and text or link target.
    std::map<std::string, std::string> outside() {
        std::map<std::string, std::string> seen;
        for (const auto& e : fs::recursive_directory_iterator(root_ / "out")) {
            const auto st = e.symlink_status();
            std::string what = std::to_string(static_cast<int>(st.type())) + " " +
                               std::to_string(static_cast<unsigned>(st.permissions())) + " ";
            if (fs::is_symlink(st)) {
                what += fs::read_symlink(e.path()).string();
            } else if (fs::is_regular_file(st)) {
                what += readWholeFile(e.path());
            }
            seen[fs::relative(e.path(), root_ / "out").string()] = what;
        }
        return seen;
    }
};

TEST_F(HostileTree, NothingOutsideTheDriveChanges) {
    struct Case {
        const char* line;
        std::string out;
        const char* file = nullptr;  // a file of Z: and its text afterwards
        std::string text{};
    };
    const std::string copied1 = crlf({"        1 file(s) copied"});
    const std::string copied0 = "        0 file(s) copied\r\n";
    const std::string badRd = crlf({"Invalid path, not directory,", "or directory not empty"});
    const Case cases[] = {
        // A hard link to a file outside: the name takes the write, the outside file keeps its own.
        {"ECHO x > Z:\\HARD.TXT", "", "HARD.TXT", "x \r\n"},
        {"ECHO y >> Z:\\HARD.TXT", "", "HARD.TXT", "hardy \r\n"},
        {"COPY NEW.TXT Z:\\HARD.TXT", copied1, "HARD.TXT", "new"},
        {"DEL Z:\\HARD.TXT", ""},
        {"REN Z:\\HARD.TXT H2.TXT", "", "H2.TXT", "hard"},
        {"ATTRIB +R Z:\\HARD.TXT", "", "HARD.TXT", "hard"},
        // A link to a file outside: acted on itself, read through.
        {"ATTRIB +R Z:\\LINK.TXT", crlf({"Access denied - LINK.TXT"})},
        {"REN Z:\\LINK.TXT L2.TXT", ""},
        {"MD Z:\\LINK.TXT", crlf({"Unable to create directory"})},
        {"RD Z:\\LINK.TXT", badRd},
        {"TYPE Z:\\LINK.TXT", "secret"},
        // A FIFO where a file would be: refused at once, never waited on.
        {"ECHO x > Z:\\FIFO.TXT", crlf({"Access denied"})},
        {"ECHO x >> Z:\\FIFO.TXT", crlf({"Access denied"})},
        {"TYPE < Z:\\FIFO.TXT", crlf({"File not found"})},
        {"TYPE Z:\\FIFO.TXT", crlf({"File not found - Z:\\FIFO.TXT"})},
        {"COPY Z:\\FIFO.TXT C:", crlf({"File not found - Z:\\FIFO.TXT"}) + copied0},
        {"COPY NEW.TXT Z:\\FIFO.TXT", crlf({"Access denied"}) + copied0},
        {"DEL Z:\\FIFO.TXT", crlf({"File not found"})},
        {"ATTRIB +R Z:\\FIFO.TXT", crlf({"File not found - Z:\\FIFO.TXT"})},
        // A read-only file: renamed as DOS allows, never replaced.
        {"REN Z:\\RO.TXT R2.TXT", "", "R2.TXT", "ro"},
        {"COPY NEW.TXT+NEW.TXT Z:\\RO.TXT", crlf({"NEW.TXT", "NEW.TXT", "Access denied"}) + copied0,
         "RO.TXT", "ro"},
        // A folder that is a link to a folder outside: never entered, for any command.
        {"MD Z:\\OUTDIR\\NEW", crlf({"Unable to create directory"})},
        {"RD Z:\\OUTDIR\\SUB", badRd},
        {"RD Z:\\OUTDIR", badRd},
        {"DEL Z:\\OUTDIR\\F.TXT", crlf({"File not found"})},
        {"DEL Z:\\OUTDIR", crlf({"File not found"})},
        {"REN Z:\\OUTDIR\\F.TXT G.TXT", crlf({"Duplicate file name or file not found"})},
        {"ATTRIB +R Z:\\OUTDIR\\F.TXT", crlf({"File not found - Z:\\OUTDIR\\F.TXT"})},
        {"COPY NEW.TXT Z:\\OUTDIR", crlf({"Access denied"}) + copied0},
        {"COPY NEW.TXT Z:\\OUTDIR\\F.TXT", crlf({"Path not found"}) + copied0},
        {"COPY NEW.TXT Z:\\OUTDIR\\*.*", crlf({"Path not found"}) + copied0},
        {"ECHO x >> Z:\\OUTDIR\\F.TXT", crlf({"File creation error"})},
        {"TYPE < Z:\\OUTDIR\\F.TXT", crlf({"File not found"})},
    };
    for (const auto& c : cases) {
        build();
        const auto before = outside();
        auto r = cmd(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(outside(), before) << c.line;
        if (c.file != nullptr) {
            EXPECT_EQ(readWholeFile(root_ / "z" / c.file), c.text) << c.line;
            EXPECT_FALSE(fs::is_symlink(root_ / "z" / c.file)) << c.line;
        }
    }
}

// The attribute a hard link is given is its own: the entry becomes a file of its own, and keeps
// its text.
TEST_F(HostileTree, AnAttributeStaysWithItsEntry) {
    build();
    EXPECT_EQ(cmd("ATTRIB +R Z:\\HARD.TXT").out, "");
    EXPECT_EQ(cmd("ATTRIB Z:\\HARD.TXT").out, crlf({"     R     Z:\\HARD.TXT"}));
    EXPECT_EQ(fs::status(root_ / "out/hard.txt").permissions() & fs::perms::owner_write,
              fs::perms::owner_write);
    EXPECT_EQ(fs::hard_link_count(root_ / "out/hard.txt"), 1u);
}

// DEL asks before it empties a folder; a folder swapped for a link to the outside while it asks
// (the race between a lookup and its action, held open) leads the deletion nowhere.
TEST_F(HostileTree, AFolderSwappedForALinkAfterTheLookupLeadsNowhere) {
    make("z/SUB/f.txt", "inside");
    make("out/f.txt", "outside");
    const auto before = outside();
    auto r = runAtPrompt(
        "DEL Z:\\SUB\\*.*", "(Y/N)?",
        [&] {
            fs::rename(root_ / "z/SUB", root_ / "z/OLD");
            fs::create_symlink(root_ / "out", root_ / "z/SUB");
        },
        "y\n");
    EXPECT_EQ(r.out, "All files in directory will be deleted!\r\nAre you sure (Y/N)?y\r\n" +
                         crlf({"Access denied"}));
    EXPECT_EQ(outside(), before);
    EXPECT_EQ(readWholeFile(root_ / "z/OLD/f.txt"), "inside");
}

// ---- No command loses data ----

TEST_F(Safety, ReadOnlyFilesAreNeverReplaced) {
    make("c/ro.txt", "keep");
    make("c/new.txt", "new");
    ASSERT_EQ(cmd("ATTRIB +R RO.TXT").status, 0);
    struct Case {
        const char* line;
        std::string out;
    };
    const Case cases[] = {
        {"ECHO x > RO.TXT", crlf({"Access denied"})},
        {"ECHO x >> RO.TXT", crlf({"Access denied"})},
        {"COPY NEW.TXT RO.TXT", crlf({"Access denied", "        0 file(s) copied"})},
        {"COPY NEW.TXT+NEW.TXT RO.TXT",
         crlf({"NEW.TXT", "NEW.TXT", "Access denied", "        0 file(s) copied"})},
        {"DEL RO.TXT", crlf({"Access denied"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd(c.line).out, c.out) << c.line;
        EXPECT_EQ(readWholeFile(cwd_ / "ro.txt"), "keep") << c.line;
    }
}

TEST_F(Safety, DelOfAWholeFolderAsksFirst) {
    for (const char* line : {"DEL *.*", "DEL SUB", "ERASE SUB\\????????.???"}) {
        make("c/a.txt", "a");
        make("c/SUB/b.txt", "b");
        auto no = cmd(line, "n\n");
        EXPECT_EQ(no.out, "All files in directory will be deleted!\r\nAre you sure (Y/N)?n\r\n")
            << line;
        EXPECT_TRUE(fs::exists(cwd_ / "a.txt") && fs::exists(cwd_ / "SUB/b.txt")) << line;
        auto yes = cmd(line, "y\n");
        EXPECT_EQ(yes.out, "All files in directory will be deleted!\r\nAre you sure (Y/N)?y\r\n")
            << line;
        EXPECT_TRUE(fs::is_empty(cwd_ / "SUB") || !fs::exists(cwd_ / "a.txt")) << line;
    }
    EXPECT_TRUE(fs::is_empty(cwd_ / "SUB"));
}

// DEL /P asks before each file, and deletes only those confirmed; the warning for a whole folder
// is not given then.
TEST_F(Safety, DelPAsksBeforeEachFile) {
    make("c/SUB/A.TXT", "a");
    make("c/SUB/B.TXT", "b");
    const auto r = cmd("DEL /P SUB\\*.*", "ny");
    EXPECT_EQ(r.out, "C:\\SUB\\A.TXT,    Delete (Y/N)?n\r\nC:\\SUB\\B.TXT,    Delete (Y/N)?y\r\n");
    EXPECT_EQ(names("c/SUB"), Names{"A.TXT"});
}

TEST_F(Safety, CopyJoinsSourcesAndTakesPatternTargets) {
    make("c/A.TXT", "A1\r\n\x1aignored");
    make("c/B.TXT", "B2\r\n");
    const std::string joined = "A1\r\nB2\r\n\x1a";
    struct Case {
        const char* line;
        std::string out;
        const char* file;
        std::string content;
    };
    const Case cases[] = {
        {"COPY *.TXT C.TXT", crlf({"A.TXT", "B.TXT", "        1 file(s) copied"}), "C.TXT", joined},
        {"COPY A.TXT+B.TXT AB.TXT", crlf({"A.TXT", "B.TXT", "        1 file(s) copied"}), "AB.TXT",
         joined},
        {"COPY A.TXT + B.TXT AB2.TXT", crlf({"A.TXT", "B.TXT", "        1 file(s) copied"}),
         "AB2.TXT", joined},
        {"COPY /B A.TXT+B.TXT BIN.TXT", crlf({"A.TXT", "B.TXT", "        1 file(s) copied"}),
         "BIN.TXT", "A1\r\n\x1aignoredB2\r\n"},
        {"COPY A.TXT X.*", crlf({"        1 file(s) copied"}), "X.TXT", "A1\r\n\x1aignored"},
        {"COPY B.TXT ?.OLD", crlf({"        1 file(s) copied"}), "B.OLD", "B2\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd(c.line).out, c.out) << c.line;
        EXPECT_EQ(readWholeFile(cwd_ / c.file), c.content) << c.line;
    }
    EXPECT_FALSE(fs::exists(cwd_ / "+"));
    EXPECT_EQ(names("c"),
              (Names{"A.TXT", "AB.TXT", "AB2.TXT", "B.OLD", "B.TXT", "BIN.TXT", "C.TXT", "X.TXT"}));
    EXPECT_EQ(cmd("COPY ?B*.TXT Z:\\*.BAK").out,
              crlf({"AB.TXT", "AB2.TXT", "        2 file(s) copied"}));
    EXPECT_EQ(names("z"), (Names{"AB.BAK", "AB2.BAK"}));
    EXPECT_EQ(readWholeFile(root_ / "z/AB2.BAK"), joined);
    // Appending onto the first source keeps it; the target as a later source is lost, as DOS says.
    make("c/log.txt", "one\r\n");
    EXPECT_EQ(cmd("COPY LOG.TXT+B.TXT").out,
              crlf({"LOG.TXT", "B.TXT", "        1 file(s) copied"}));
    EXPECT_EQ(readWholeFile(cwd_ / "log.txt"), "one\r\nB2\r\n\x1a");
}

// A listing redirected into the folder being copied: its new text, not yet in place, is no file
// of the folder.
TEST_F(Safety, ARedirectionBeingWrittenIsNoFileOfItsFolder) {
    make("c/A.TXT", "a");
    make("c/LOG.TXT", "old");
    EXPECT_EQ(cmd("COPY *.* Z: > LOG.TXT").out, "");
    EXPECT_EQ(names("z"), (Names{"A.TXT", "LOG.TXT"}));
    EXPECT_EQ(readWholeFile(root_ / "z/LOG.TXT"), "old");
    EXPECT_EQ(readWholeFile(cwd_ / "LOG.TXT"),
              crlf({"A.TXT", "LOG.TXT", "        2 file(s) copied"}));
}

// A copy that fails for want of room leaves the old target whole and no partial file; a copied
// program still runs.
TEST_F(Safety, AFailedCopyLeavesTheOldFileWhole) {
    make("c/big.dat", std::string(200000, 'b'));
    make("z/big.dat", "old contents");
    fileSizeLimit_ = 100000;
    auto r = cmd("COPY BIG.DAT Z:\\");
    EXPECT_EQ(r.out, crlf({"Insufficient disk space", "        0 file(s) copied"}));
    EXPECT_EQ(readWholeFile(root_ / "z/big.dat"), "old contents");
    EXPECT_EQ(names("z"), (Names{"big.dat"}));
    fileSizeLimit_ = 0;
    installArgs("c/TOOL.EXE");
    EXPECT_EQ(cmd("COPY TOOL.EXE Z:\\").out, crlf({"        1 file(s) copied"}));
    EXPECT_EQ(cmd("Z:\\TOOL").out, "5a3a5c544f4f4c\n");
}

TEST_F(Safety, RenameByPattern) {
    make("c/a.txt", "a");
    make("c/b.txt", "b");
    make("c/keep.dat", "k");
    EXPECT_EQ(cmd("REN *.TXT *.BAK").out, "");
    EXPECT_EQ(names("c"), (Names{"a.BAK", "b.BAK", "keep.dat"}));
    EXPECT_EQ(cmd("REN A.BAK *.TXT").out, "");
    EXPECT_EQ(cmd("REN B.BAK ?.OLD").out, "");
    EXPECT_EQ(cmd("REN KEEP.DAT K*.D").out, "");
    EXPECT_EQ(names("c"), (Names{"Keep.D", "a.TXT", "b.OLD"}));
    EXPECT_EQ(cmd("REN A.TXT B.OLD").out, crlf({"Duplicate file name or file not found"}));
    EXPECT_EQ(cmd("REN A.TXT NUL").out, crlf({"Duplicate file name or file not found"}));
    EXPECT_EQ(cmd("REN A.TXT CON.TXT").out, crlf({"Duplicate file name or file not found"}));
}

TEST_F(Safety, DevicesAreDevices) {
    make("c/a.txt", "text");
    struct Case {
        const char* line;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {"ECHO hi > CON", "", crlf({"hi "})},
        {"ECHO hi > C:\\NUL", "", ""},
        {"ECHO hi > NUL.TXT", "", ""},
        {"ECHO hi > PRN", "", crlf({"Write fault error writing device PRN"})},
        {"ECHO hi > LPT1", "", crlf({"Write fault error writing device LPT1"})},
        {"COPY A.TXT NUL", "", crlf({"        1 file(s) copied"})},
        {"COPY A.TXT CON", "", "text" + crlf({"        1 file(s) copied"})},
        {"COPY A.TXT PRN", "",
         crlf({"Write fault error writing device PRN", "        0 file(s) copied"})},
        {"COPY CON TYPED.TXT", "typed\r\n\x1a", crlf({"        1 file(s) copied"})},
        {"TYPE NUL", "", ""},
        {"COPY NUL EMPTY.TXT", "", crlf({"        1 file(s) copied"})},
        {"COPY NUL", "", crlf({"File not found - NUL", "        0 file(s) copied"})},
        {"COPY NUL C:\\", "", crlf({"File not found - NUL", "        0 file(s) copied"})},
        {"IF EXIST C:\\NUL ECHO folder", "", crlf({"folder"})},
        {"IF EXIST NOPE\\NUL ECHO folder", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd(c.line, c.input).out, c.out) << c.line;
    }
    EXPECT_EQ(readWholeFile(cwd_ / "TYPED.TXT"), "typed\r\n");
    EXPECT_EQ(readWholeFile(cwd_ / "EMPTY.TXT"), "");
    EXPECT_EQ(fs::status(cwd_ / "EMPTY.TXT").permissions() & fs::perms::others_write,
              fs::perms::none);
    EXPECT_EQ(names("c"), (Names{"EMPTY.TXT", "TYPED.TXT", "a.txt"}));
}

TEST_F(Safety, OddArgumentsGetAMessage) {
    make("c/x.txt", "x");
    const std::string nul = dos::sealLiteral(std::string("a\0b", 3));
    struct Case {
        std::string line;
        std::string out;
    };
    const Case cases[] = {
        {"COPY X.TXT \"\"",
         crlf({"File cannot be copied onto itself", "        0 file(s) copied"})},
        {"COPY \"\" Z:", crlf({"File not found - Z:", "        0 file(s) copied"})},
        {"TYPE " + nul, crlf({"Invalid file name - a"})},
        {"ECHO x > " + nul, crlf({"Invalid file name - a"})},
        {"DEL " + nul, crlf({"Invalid file name - a"})},
        {"REN X.TXT \"\"", crlf({"Invalid parameter"})},
    };
    for (const auto& c : cases) {
        auto r = cmd(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.signal, 0) << c.line;
    }
    EXPECT_EQ(names("c"), (Names{"x.txt"}));
}

// ---- Nothing crashes, Ctrl-C behaves ----

TEST_F(Safety, BatchFilesThatNameThemselves) {
    make("c/CALLER.BAT", "@ECHO OFF\r\nCALL CALLER\r\n");
    auto called = cmd("CALLER");
    EXPECT_EQ(called.out, crlf({"Batch files nested too deeply - CALL ignored"}));
    EXPECT_EQ(called.signal, 0);
    // Without CALL, DOS replaces the running batch: it loops until Ctrl-C.
    make("c/SELF.BAT", "@ECHO OFF\r\nSELF\r\n");
    auto self = runInterrupted({"/C", "SELF"}, catchesCtrlC(), "y\n");
    EXPECT_EQ(self.signal, 0);
    EXPECT_EQ(self.out, "^C\r\nTerminate batch job (Y/N)? y\r\n");
}

TEST_F(Safety, CtrlCStopsTheCommandNotTheInterpreter) {
    make("c/LOOP2.BAT", "@ECHO OFF\r\n:TOP\r\nGOTO TOP\r\n");
    auto batch = runInterrupted({"/C", "LOOP2"}, catchesCtrlC(), "xy");
    EXPECT_EQ(batch.signal, 0);
    EXPECT_EQ(batch.out, "^C\r\nTerminate batch job (Y/N)? x\r\nTerminate batch job (Y/N)? y\r\n");
    // At the prompt: ^C and a new prompt.
    auto prompt = runInterrupted({}, asks("C:\\>"), "ECHO alive\nEXIT\n");
    EXPECT_EQ(prompt.signal, 0);
    EXPECT_EQ(prompt.out, "C:\\>^C\r\nC:\\>alive\r\nC:\\>");
    // During a program: the program stops, the interpreter carries on with the next line.
    installArgs("c/WAIT.EXE");
    env_["ZENTIS_ARGPRINT_STDIN"] = "1";
    auto child = runInterrupted({}, shows("57414954\n"), "ECHO alive\nEXIT\n", "WAIT\n");
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.out, "C:\\>57414954\n^C\r\nC:\\>alive\r\nC:\\>");
}

// Ctrl-C while the prompt is still on its way to the screen comes before the interpreter waits
// for a key: DOS shows ^C and a new prompt at once, not with the next key.
TEST_F(Safety, CtrlCBeforeTheWaitForAKeyShowsAtOnce) {
    holdScreen_ = true;
    auto r = runInterrupted({}, writesHeld(), "EXIT\n");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "C:\\>^C\r\nC:\\>");
}

TEST_F(Safety, InternalCommandsKeepErrorlevel) {
    installArgs("c/ARGS.EXE");
    env_["ZENTIS_ARGPRINT_EXIT"] = "3";
    make("c/LEVEL.BAT",
         "@ECHO OFF\r\nARGS\r\nECHO x\r\nREM y\r\nSET A=1\r\nIF ERRORLEVEL 3 ECHO kept\r\n"
         "IF ERRORLEVEL 4 ECHO too high\r\n");
    EXPECT_EQ(cmd("LEVEL").out, "41524753\n" + crlf({"x", "kept"}));
}

TEST_F(Safety, SmallerDifferences) {
    installArgs("z/Sub/ARGS.EXE");
    make("z/Sub/X.TXT", "x");
    make("c/CR.BAT", "@ECHO one\r@ECHO two\r");
    struct Case {
        std::string line;
        std::string out;
    };
    const Case cases[] = {
        {"CR", crlf({"one", "two"})},
        {"SET BIG=" + std::string(100000, 'v'), crlf({"Out of environment space"})},
        {"ECHO %1 %2", crlf({"%1 %2"})},
        {"\"ECHO\".hello", crlf({"hello"})},
        {"PATH=Z:\\SUB", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd(c.line).out, c.out) << c.line.substr(0, 20);
    }
    // A drive's current folder counts for IF EXIST and program lookup as it does for TYPE.
    EXPECT_EQ(run({}, "CD Z:\\SUB\nIF EXIST Z:X.TXT ECHO found\nZ:ARGS\nTYPE Z:X.TXT\n").out,
              "C:\\>C:\\>found\r\nC:\\>5a3a41524753\nC:\\>xC:\\>\r\n");
}

// A name on the disk may hold any byte. Where the interpreter shows one (listings, prompts,
// messages), what a terminal would act on is shown as '?': ESC and its 8-bit form, BEL, a lone CR,
// a bidirectional override. TYPE and ECHO send what they are given as DOS does.
TEST_F(Safety, NamesFromTheDiskCannotDriveTheTerminal) {
    const std::string hostile =
        "A\x1b[2JB\x07"
        "C\rD\xc2\x9b"
        "1m\xe2\x80\xae.TXT";
    const std::string shown = "A?[2JB?C?D?1M?.TXT";  // in capitals, as some commands show it
    make("c/SUB/" + hostile, "x");
    const char* lines[] = {"DIR SUB",         "DIR /W SUB",           "DIR /B SUB",
                           "ATTRIB SUB\\*.*", "COPY SUB\\*.TXT Z:\\", "DEL /P Z:\\*.TXT"};
    for (const char* line : lines) {
        const commandtest::Outcome r = cmd(line, "n\n");
        EXPECT_NE(dos::upper(r.out).find(shown), std::string::npos) << line << ": " << r.out;
        for (const std::string bad : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae"}) {
            EXPECT_EQ(r.out.find(bad), std::string::npos) << line << ": " << r.out;
        }
    }
    EXPECT_EQ(names("z").size(), 1u) << "DEL /P deleted what was not confirmed";
    make("c/ESC.TXT", "text \x1b[1m as it is\r\n");
    EXPECT_EQ(cmd("TYPE ESC.TXT").out, "text \x1b[1m as it is\r\n");
    EXPECT_EQ(cmd("ECHO \x07").out, "\x07\r\n");
}

TEST_F(Safety, ProgramsGetTheDosEnvironment) {
    env_["PWD"] = "/stale";
    env_["SHELL"] = "/bin/sh";
    fs::copy_file(bin_ / "argprint", cwd_ / "ENV.EXE");
    env_["ZENTIS_ARGPRINT_ENV"] = "1";
    auto r = cmd("ENV");
    const std::string& out = r.out;
    EXPECT_TRUE(has(out, "COMSPEC=C:\\")) << out;
    EXPECT_TRUE(has(out, "PATH=C:\\WINDOWS;C:\\WINDOWS\\COMMAND\n")) << out;
    EXPECT_TRUE(has(out, "WINBOOTDIR=C:\\WINDOWS\n"));
    EXPECT_TRUE(has(out, "ZENTIS_HOME=" + root_.string() + "\n"));
    EXPECT_FALSE(has(out, "PWD="));
    EXPECT_FALSE(has(out, "SHELL="));
    EXPECT_FALSE(has(out, "/usr/bin"));
    auto set = run({}, "SET ZAP=1\nENV\n");
    EXPECT_TRUE(has(set.out, "\nZAP=1\n")) << set.out;
}

// The drive map is fixed when the interpreter starts and handed to its programs frozen: a drive a
// program appends to ZENTIS.INI, or an override a batch file SETs, changes no drive, neither for
// the interpreter nor for the programs it starts; the new settings count from the next start.
TEST_F(Safety, TheDriveMapCannotBeChangedWhileRunning) {
    home_ = root_ / "c";
    writeOwnSettings("DRIVE_C=.\n");
    make("c/MARKER.TXT", "c");
    fs::create_directories(root_ / "c/ram");
    fs::copy_file(bin_ / "command", root_ / "c/COMMAND.COM");
    auto added = run({}, "Q:\nCOMMAND /C ECHO DRIVE_Q=ram>>ZENTIS.INI\nQ:\nCOMMAND /C Q:\n");
    EXPECT_EQ(added.out,
              "C:\\>Invalid drive specification\r\nC:\\>C:\\>Invalid drive specification\r\n"
              "C:\\>Invalid drive specification\r\nC:\\>\r\n");
    make("c/GO.BAT",
         "@ECHO OFF\r\nSET ZENTIS_DRIVE_C=/\r\nSET zentis_drive_q=ram\r\nSET ZENTIS_SETTINGS=x\r\n"
         "ECHO DRIVE_C=/>>ZENTIS.INI\r\nCOMMAND /C IF EXIST C:\\MARKER.TXT ECHO same C:\r\n"
         "COMMAND /C SET\r\n");
    auto set = cmd("GO");
    EXPECT_TRUE(has(set.out, crlf({"ZENTIS_DRIVE_C cannot be changed: the drive map and settings "
                                   "are fixed when the program starts",
                                   "ZENTIS_DRIVE_Q cannot be changed: the drive map and settings "
                                   "are fixed when the program starts",
                                   "ZENTIS_SETTINGS cannot be changed: the drive map and settings "
                                   "are fixed when the program starts",
                                   "same C:"})))
        << set.out;
    const std::string listing = set.out.substr(set.out.find("same C:"));
    EXPECT_TRUE(has(listing, "COMSPEC=")) << listing;
    EXPECT_FALSE(has(listing, "ZENTIS_")) << "no ZENTIS_ name in the DOS environment";
    EXPECT_EQ(set.status, 0) << set.err;
    // The next start reads the changed file.
    EXPECT_EQ(cmd("IF EXIST C:\\ETC\\NUL ECHO host root").out, crlf({"host root"}));
}

}  // namespace
