// The file commands run through the interpreter: DEL, COPY, REN, DELTREE and ATTRIB, with DOS
// wildcards, case-insensitive names and DOS's messages. SYS has system_test.cpp.
#include <sys/stat.h>

#include "tests/support/read_file.h"
#include "tests/tools/command/command_harness.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

using commandtest::crlf;
using Names = std::vector<std::string>;

// Linux tells AV.ZIP from av.zip, so the mixed-case names here make the interpreter do the case
// folding itself. GoogleTest builds a new fixture, and with it a new temporary folder, for each
// test; within a test every cmd() is a new process, so only the files carry over from one command
// to the next.
class Files : public commandtest::CommandTest {
  protected:
    // The base SetUp has to come first: it sets root_, which make() writes under.
    void SetUp() override {
        CommandTest::SetUp();
        for (const char* f : {"c/AV", "c/AV.ZIP", "c/av.001", "c/AVX.ZIP", "c/x.dat"}) {
            make(f, f);
        }
        // The explicit length keeps the text from ending at the embedded zero byte. It counts 14
        // written bytes plus the literal's own terminating zero, the 15 that CopyFailures checks.
        make("c/dir.txt", std::string("bin\0ary\x1a\r\nrest", 15));
    }
    // Reads the mode bits because access() would let root write regardless of them. A file that
    // can't be found also gives false.
    bool writable(const std::string& rel) {
        struct stat st {};
        return ::stat((root_ / rel).c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
    }
};

TEST_F(Files, DelMatchesDosWildcards) {
    // The pattern takes AV, which has no extension, along with AV.ZIP and av.001, but not AVX.ZIP.
    EXPECT_EQ(cmd("DEL av.*").out, "");
    EXPECT_EQ(names("c"), (Names{"AVX.ZIP", "dir.txt", "x.dat"}));
    EXPECT_EQ(cmd("ERASE *.DAT").out, "");
    EXPECT_EQ(cmd("del DIR.TXT").status, 0);
    EXPECT_EQ(names("c"), (Names{"AVX.ZIP"}));
    auto none = cmd("DEL *.DAT");
    EXPECT_EQ(none.out, crlf({"File not found"}));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(cmd("DEL").out, crlf({"Required parameter missing"}));
}

TEST_F(Files, DelLeavesReadOnlyFiles) {
    ASSERT_EQ(cmd("ATTRIB +R x.dat").status, 0);
    // Linux lets a file be unlinked by the rights on its folder, not its own mode, so the refusal
    // has to come from the interpreter.
    auto r = cmd("DEL X.DAT");
    EXPECT_EQ(r.out, crlf({"Access denied"}));
    EXPECT_TRUE(fs::exists(cwd_ / "x.dat"));
}

TEST_F(Files, CopyToDrivesFoldersAndFiles) {
    EXPECT_EQ(cmd("COPY DIR.TXT Z:").out, crlf({"        1 file(s) copied"}));
    EXPECT_EQ(readWholeFile(root_ / "z/dir.txt"), readWholeFile(cwd_ / "dir.txt"))
        << "bytes kept as they are";
    fs::create_directories(root_ / "z/Sub");
    EXPECT_EQ(cmd("COPY x.dat z:\\sub\\").out, crlf({"        1 file(s) copied"}));
    // A new name keeps the case it was typed in, while the folder is found as Sub.
    EXPECT_EQ(cmd("COPY x.dat Z:\\SUB\\New.Dat").status, 0);
    EXPECT_EQ(names("z/Sub"), (Names{"New.Dat", "x.dat"}));
    // Wildcards list each copied file; copying back from Z: needs no destination.
    cwd_ = root_ / "z";
    // The listing is upper case and sorted by name, yet the copies keep their names on disk, such
    // as av.001.
    auto r = cmd("COPY C:\\AV.* ");
    EXPECT_EQ(r.out, crlf({"C:\\AV", "C:\\AV.001", "C:\\AV.ZIP", "        3 file(s) copied"}));
    EXPECT_EQ(names("z"), (Names{"AV", "AV.ZIP", "Sub", "av.001", "dir.txt"}));
}

TEST_F(Files, CopyFailures) {
    struct Case {
        const char* line;
        std::string out;
    };
    const Case cases[] = {
        {"COPY NOFILE.TXT Z:", crlf({"File not found - NOFILE.TXT", "        0 file(s) copied"})},
        {"COPY dir.txt DIR.TXT",
         crlf({"File cannot be copied onto itself", "        0 file(s) copied"})},
        {"COPY dir.txt", crlf({"File cannot be copied onto itself", "        0 file(s) copied"})},
        {"COPY dir.txt Q:", crlf({"Invalid drive specification"})},
        {"COPY", crlf({"Required parameter missing"})},
    };
    for (const auto& c : cases) {
        auto r = cmd(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.status, 1) << c.line;
    }
    // A copy onto itself must be refused before the target is opened for writing, or the file
    // would be cut to nothing.
    EXPECT_EQ(readWholeFile(cwd_ / "dir.txt").size(), 15u);
}

TEST_F(Files, RenameWithinItsFolder) {
    EXPECT_EQ(cmd("REN DIR.TXT List.Txt").out, "");
    EXPECT_EQ(cmd("RENAME x.dat X.DAT").out, "") << "a change of case only";
    EXPECT_EQ(names("c"), (Names{"AV", "AV.ZIP", "AVX.ZIP", "List.Txt", "X.DAT", "av.001"}));
    // One message covers both causes: the first source is missing, the second target exists as
    // AVX.ZIP.
    for (const char* line : {"REN NOFILE.TXT Y.TXT", "REN AV.ZIP avx.zip"}) {
        auto r = cmd(line);
        EXPECT_EQ(r.out, crlf({"Duplicate file name or file not found"})) << line;
        EXPECT_EQ(r.status, 1) << line;
    }
}

TEST_F(Files, DeltreeEmptiesARootWithoutAsking) {
    make("z/Sub/Deep/f.txt");
    make("z/top.txt");
    auto r = cmd("DELTREE /Y Z:\\");
    EXPECT_EQ(r.out, crlf({"Deleting Z:\\SUB...", "Deleting Z:\\TOP.TXT..."}));
    // The folder behind Z: must outlive its contents.
    EXPECT_TRUE(fs::is_directory(root_ / "z"));
    EXPECT_TRUE(fs::is_empty(root_ / "z"));
}

TEST_F(Files, DeltreeAsksUnlessToldYes) {
    make("z/Keep/f.txt");
    make("z/Drop/f.txt");
    // The answers go by position, so the questions must come in name order: DROP gets the n and
    // KEEP the y, although Keep was made first. Input is a file here, so the interpreter itself
    // writes the answers seen in the output.
    auto r = cmd("DELTREE Z:\\*.*", "n\ny\n");
    EXPECT_EQ(r.out,
              "Delete directory \"Z:\\DROP\" and all its subdirectories? [yn] n\r\n"
              "Delete directory \"Z:\\KEEP\" and all its subdirectories? [yn] y\r\n"
              "Deleting Z:\\KEEP...\r\n");
    EXPECT_EQ(names("z"), (Names{"Drop"}));
}

TEST_F(Files, AttribSetsAndListsReadOnly) {
    EXPECT_EQ(cmd("ATTRIB +R +H DIR.TXT").out, "");
    EXPECT_FALSE(writable("c/dir.txt"));
    EXPECT_EQ(cmd("ATTRIB dir.txt").out, crlf({"     R     C:\\DIR.TXT"}));
    EXPECT_EQ(cmd("ATTRIB -R DIR.TXT").status, 0);
    EXPECT_TRUE(writable("c/dir.txt"));
    // Without the R its column stays blank, so the path still starts after 11 characters.
    EXPECT_EQ(cmd("ATTRIB *.ZIP").out, crlf({"           C:\\AV.ZIP", "           C:\\AVX.ZIP"}));
    auto r = cmd("ATTRIB +R NOFILE");
    EXPECT_EQ(r.out, crlf({"File not found - NOFILE"}));
    EXPECT_EQ(r.status, 1);
}

}  // namespace
