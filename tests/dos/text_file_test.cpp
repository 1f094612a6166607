// DOS text files: the reading rules (CR LF or LF, character 26 ends the text, a last line without
// an end), CR LF on writing, and FileError for what cannot be opened. Also literal sealing.
#include "dos/text_file.h"

#include <gtest/gtest.h>

#include "dos/literal.h"
#include "dos/names.h"
#include "tests/dos/folder_test.h"
#include "tests/support/read_file.h"

namespace {

using zentis::testing::readWholeFile;

// Runs the DOS text reader and writer against real files in a temporary folder that stands in for
// drive C. Reader tests put raw bytes on the host and compare the lines that come back; writer
// tests go the other way and compare the raw bytes left on the host. The plain unlimited read,
// held to a fixed table first, then serves as the reference for the bounded read and the skip. The
// literal test at the end needs no folder and stands apart from the fixture.
class TextFile : public dostest::FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        dos::Settings s;
        // Drives count from A as 0, so index 2 is C: and index 3, used further down, is D:.
        s.drives[2] = folder("c");
        dos::useSettings(s);
        // The tests name files without a drive, as in IN.TXT, so the process has to stand in the
        // folder of C:.
        std::filesystem::current_path(root_ / "c");
    }
    // Writes in.txt but opens IN.TXT, so each call also needs the lookup to ignore case. The file
    // stays after the return, and the bounded test reopens it.
    std::vector<std::string> lines(const std::string& content) {
        make("c/in.txt", content);
        dos::TextReader r("IN.TXT");
        std::vector<std::string> out;
        std::string line;
        while (r.readLine(line)) {
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(TextFile, ReadsLinesByDosRules) {
    using L = std::vector<std::string>;
    struct Case {
        std::string content;
        L expected;
    };
    // The literals are split after \x1a where a hex digit follows, or the escape would take in the
    // "a" of "after". The zero byte case passes its length, 3 + 1 + 4 + 1 = 9, because a plain C
    // string would end at the zero. With 8191 x's the CR is at offset 8191 and the LF at 8192, on
    // either side of an 8 KiB boundary.
    const Case cases[] = {
        {"", L{}},
        {"one\r\ntwo\r\n", L{"one", "two"}},
        {"one\ntwo\n", L{"one", "two"}},
        {"one\r\ntwo", L{"one", "two"}},
        {"\r\n\r\n", L{"", ""}},
        {"a\rb\r\n", L{"a\rb"}},  // a bare CR is text here (only a batch file ends a line there)
        {"a\r\rb\r", L{"a\r\rb\r"}},
        {"one\r\ntw\x1ao\r\nthree\r\n", L{"one", "tw"}},
        {"\x1a"
         "after",
         L{}},
        {std::string("nul\0byte\n", 9), L{std::string("nul\0byte", 8)}},
        {std::string(8191, 'x') + "\r\ny", L{std::string(8191, 'x'), "y"}},  // CR LF across reads
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines(c.content), c.expected) << testing::PrintToString(c.content);
    }
}

// The bounded line read and the line skip follow the same rules as readLine, also across the
// reader's buffer, for lines of any length.
TEST_F(TextFile, BoundedReadAndSkipFollowTheSameRules) {
    const std::string longLine(300000, 'x');
    // The last entry puts the CR at offset 131071 and the LF at 131072, across a 128 KiB boundary.
    // It gives one line of y's, 131072 empty lines and "z", 131074 in all.
    const std::string contents[] = {
        "",
        "one\r\ntwo\r\n",
        "one\ntwo",
        "\r\n\r\n",
        "a\rb\r\nc\r",
        "one\r\ntw\x1ao\r\nthree\r\n",
        "\x1a"
        "after\r\n",
        std::string("nul\0byte\n", 9),
        longLine + "\r\nshort\r\n" + longLine,
        std::string(131071, 'y') + "\r\n" + std::string(131072, '\n') + "z\x1a\n",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(testing::PrintToString(content.substr(0, 40)));
        const std::vector<std::string> expected = lines(content);
        // Limit 0 must still return true once per line, with empty text. What exceeds the limit is
        // dropped, not handed out as a further line, or the counts below would differ.
        for (size_t limit : {size_t{0}, size_t{1}, size_t{3}, size_t{512}}) {
            dos::TextReader r("IN.TXT");
            std::string line;
            std::vector<std::string> got;
            while (r.readLine(line, limit)) {
                got.push_back(line);
            }
            ASSERT_EQ(got.size(), expected.size()) << "limit " << limit;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i], expected[i].substr(0, limit))
                    << "line " << i << " limit " << limit;
            }
        }
        // A count beyond the end is no error: the result is the number of lines really skipped.
        EXPECT_EQ(dos::TextReader("IN.TXT").skipLines(UINT64_MAX), expected.size());
        // Skipping some lines leaves the reader at the start of the next one.
        for (size_t skip = 0; skip <= expected.size(); ++skip) {
            dos::TextReader r("IN.TXT");
            EXPECT_EQ(r.skipLines(skip), skip);
            std::string line;
            EXPECT_EQ(r.readLine(line, 8), skip < expected.size());
            if (skip < expected.size()) {
                EXPECT_EQ(line, expected[skip].substr(0, 8)) << "after " << skip;
            }
            // Stops after skips of 0 to 4; otherwise the content with 131074 lines would reopen
            // the file that many times.
            if (skip > 3) {
                break;
            }
        }
    }
}

TEST_F(TextFile, ReadCharAndReadTextStopAtEndOfTextMark) {
    make("c/t.txt",
         "ab\x1a"
         "cd");
    dos::TextReader r("t.TXT");
    char c;
    ASSERT_TRUE(r.readChar(c));
    EXPECT_EQ(c, 'a');
    ASSERT_TRUE(r.readChar(c));
    EXPECT_FALSE(r.readChar(c));
    // The end is lasting: a second call must not step over the mark and return "c".
    EXPECT_FALSE(r.readChar(c));
    EXPECT_EQ(dos::readText("T.TXT"), "ab");
}

TEST_F(TextFile, OpeningWhatIsMissingThrows) {
    EXPECT_THROW(dos::TextReader("NOFILE.TXT"), dos::FileError);
    EXPECT_THROW(dos::readText("A:\\X.TXT"), dos::FileError);
    // The missing folder is reported by the constructor, before a line is written.
    EXPECT_THROW(dos::TextWriter("NOFOLDER\\NEW.TXT"), dos::FileError);
}

TEST_F(TextFile, WriterEndsLinesWithCrLfAndKeepsNames) {
    {
        dos::TextWriter w("New.Log");
        w.writeLine("first");
        w.write("raw");
        // write adds no line end, so this empty line is what closes "raw".
        w.writeLine("");
        w.close();
    }
    EXPECT_EQ(readWholeFile(root_ / "c/New.Log"), "first\r\nraw\r\n");
    // An existing file of another case is replaced under its own name.
    make("c/old.txt", "old content");
    {
        dos::TextWriter w("OLD.TXT");
        w.writeLine("new");
        w.close();
    }
    EXPECT_EQ(readWholeFile(root_ / "c/old.txt"), "new\r\n");
    EXPECT_FALSE(std::filesystem::exists(root_ / "c/OLD.TXT"));
}

TEST_F(TextFile, FailedWriteLeavesTheOldFileAsItWas) {
    make("c/PROFILE$", "ON\r\n");
    try {
        dos::TextWriter w("PROFILE$");
        w.writeLine("OFF");
        // Unwinding destroys the writer without close, so its destructor has to discard "OFF";
        // only close may put new content in place.
        throw dos::FileError("the step fails before the file is closed");
    } catch (const dos::FileError&) {
    }
    EXPECT_EQ(readWholeFile(root_ / "c/PROFILE$"), "ON\r\n");
    // No half-written file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "c"),
                            std::filesystem::directory_iterator()),
              1);

    // A read-only file (ATTRIB +R) is not replaced at all.
    std::filesystem::permissions(root_ / "c/PROFILE$", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_THROW(dos::TextWriter("PROFILE$"), dos::FileError);
    EXPECT_EQ(readWholeFile(root_ / "c/PROFILE$"), "ON\r\n");
}

TEST_F(TextFile, WriterNeverWritesThroughAHardOrSymbolicLinkToAFileOutsideTheDrive) {
    make("out/shared", "outside");
    std::filesystem::create_hard_link(root_ / "out/shared", root_ / "c/HL.LOG");
    std::filesystem::create_symlink(root_ / "out/shared", root_ / "c/SL.LOG");
    // A hard link shares its data with out/shared, so truncating either link in place would change
    // the outside file. The name in C: must get a new file instead.
    for (const char* name : {"HL.LOG", "SL.LOG"}) {
        dos::TextWriter w(name);
        w.writeLine("report");
        w.close();
        EXPECT_EQ(readWholeFile(root_ / "c" / name), "report\r\n") << name;
    }
    EXPECT_EQ(readWholeFile(root_ / "out/shared"), "outside");
}

TEST_F(TextFile, CloseReportsWriteFailure) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    dos::Settings s;
    // With /dev as D:, the name FULL leads to /dev/full, where each write fails for lack of space.
    s.drives[3] = std::filesystem::path("/dev");
    dos::useSettings(s);
    dos::TextWriter w("D:\\FULL");
    w.writeLine("data that cannot be stored");
    EXPECT_THROW(w.close(), dos::FileError);
}

TEST(Literal, SealsAndUnseals) {
    // The text has 15 bytes; length 16 takes in the terminating zero, so a zero byte is sealed
    // too.
    std::string bytes("a > | % ; \"q\"\x01\xff", 16);
    std::string sealed = dos::sealLiteral(bytes);
    EXPECT_EQ(sealed.front(), dos::kLiteralMark);
    EXPECT_EQ(sealed.back(), dos::kLiteralMark);
    // Each byte becomes two lower-case hex digits: "a" is 61 and the space is 20.
    EXPECT_EQ(sealed.substr(1, 4), "6120");
    EXPECT_EQ(sealed.find_first_not_of("\x01"
                                       "0123456789abcdef"),
              std::string::npos);
    EXPECT_EQ(dos::unsealLiteral(sealed.substr(1, sealed.size() - 2)), bytes);
    EXPECT_EQ(dos::unsealLiteral(""), "");
    // Refused in turn: an odd digit count, a non-hex digit, upper case, and no hex at all.
    for (const char* bad : {"6", "6g", "4A", "zz"}) {
        EXPECT_FALSE(dos::unsealLiteral(bad).has_value()) << bad;
    }
}

}  // namespace
