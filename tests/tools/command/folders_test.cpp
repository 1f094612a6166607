// Looking at and changing folders through the interpreter: DIR in its DOS form, TYPE up to the
// end-of-file mark, MD and RD with DOS's messages.
#include <sys/stat.h>

#include <cctype>
#include <ctime>

#include "tests/support/read_file.h"
#include "tests/tools/command/command_harness.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

using commandtest::crlf;
using Names = std::vector<std::string>;

// Starts in C:\ZENTIS, a sub folder holding files of several sizes, times and name forms. Times
// are UTC and the interpreter runs with TZ=UTC, so the listing is the same everywhere.
class Folders : public commandtest::CommandTest {
  protected:
    // The order matters: files are made first, then stamped, and the folders last, because
    // creating an entry in a folder moves that folder's own modification time. A file added to
    // this set-up belongs above the stamps, or the times of Sub, "." and ".." in the expected
    // listings drift to the present.
    void SetUp() override {
        CommandTest::SetUp();
        env_["TZ"] = "UTC";
        // Growing an empty file sets the exact size without writing a megabyte of text; DIR only
        // needs the length.
        fs::resize_file(make("c/ZENTIS/zentis.exe"), 1234567);
        make("c/ZENTIS/Readme.txt", std::string(1234, 'r'));
        make("c/ZENTIS/av.dat");
        make("c/ZENTIS/long file name.text", "twelve bytes");
        make("c/ZENTIS/Sub/Inner.txt", "inner");
        stamp("c/ZENTIS/zentis.exe", 2026, 12, 23, 5, 4);
        stamp("c/ZENTIS/Readme.txt", 2026, 1, 2, 12, 0);
        stamp("c/ZENTIS/av.dat", 1999, 7, 4, 0, 15);
        stamp("c/ZENTIS/long file name.text", 2026, 12, 23, 23, 59);
        // The stamp on "c/ZENTIS" shows as the "." entry and the one on "c" as "..", so both need
        // a fixed time as much as Sub does.
        for (const char* folder : {"c/ZENTIS/Sub", "c/ZENTIS", "c"}) {
            stamp(folder, 2026, 12, 23, 5, 4);
        }
        cwd_ = root_ / "c/ZENTIS";
    }
    // Takes the calendar year and a month counted from 1, and converts both to what struct tm
    // wants: 2026, 12 becomes tm_year 126, tm_mon 11. The failing assertion leaves only this
    // helper, so the set-up goes on after it.
    void stamp(const std::string& rel, int year, int month, int day, int hour, int minute) {
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        // Access and modification time get the same second. timegm reads the fields as UTC
        // whatever the time zone of the test process, which matches the TZ given to the
        // interpreter.
        struct timespec times[2] = {{::timegm(&t), 0}, {::timegm(&t), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / rel).c_str(), times, 0), 0) << rel;
    }
};

const std::string kHeader =
    crlf({"", " Volume in drive C has no label", " Directory of C:\\ZENTIS", ""});

// The listing without its last line, which tells the free space: that line is checked for its
// form and its count of folders only.
std::string withoutFreeLine(const std::string& out, int folders) {
    // The search starts three characters from the end to pass over the line end that closes the
    // output, so it finds the one before the last line.
    size_t cut = out.rfind("\r\n", out.size() - 3);
    if (cut == std::string::npos) {
        ADD_FAILURE() << "no free space line in:\n" << out;
        return out;
    }
    std::string last = out.substr(cut + 2);
    std::string count = std::to_string(folders);
    // The folder count is right-aligned in ten columns: 3 gives nine spaces and "3", then " dir(s)
    // ", 18 characters in all.
    std::string head = std::string(10 - count.size(), ' ') + count + " dir(s) ";
    const std::string tail = " bytes free\r\n";
    // 46 is the 18 of the head, 15 for the right-aligned number and 13 for the tail with its CR
    // LF. The number thus ends in column 33, as it does in the "file(s)" line above it.
    EXPECT_EQ(last.size(), 46u) << "the byte counts of both summary lines end in one column";
    EXPECT_EQ(last.substr(0, head.size()), head) << last;
    // Without this exit the subtractions below would wrap around on a short line, and substr would
    // throw instead of giving a readable failure.
    if (last.size() <= head.size() + tail.size()) {
        ADD_FAILURE() << "no free byte count in: " << last;
        return out;
    }
    EXPECT_EQ(last.substr(last.size() - tail.size()), tail) << last;
    std::string number = last.substr(head.size(), last.size() - head.size() - tail.size());
    // If the field holds nothing but spaces, the search returns npos and the whole string is
    // erased; the check for an empty number then reports it.
    number.erase(0, number.find_first_not_of(' '));
    // A leading comma has to be refused here, since the loop would accept it: in ",234" the first
    // character is four from the end, just where a comma is expected.
    EXPECT_FALSE(number.empty() || number[0] == ',') << last;
    for (size_t i = 0; i < number.size(); ++i) {
        bool comma = (number.size() - i) % 4 == 0;  // 1,234,567: a comma before each three
        EXPECT_TRUE(comma ? number[i] == ',' : std::isdigit(static_cast<unsigned char>(number[i])))
            << last;
    }
    return out.substr(0, cut + 2);
}

TEST_F(Folders, DirListsInDosForm) {
    auto r = cmd("DIR");
    EXPECT_EQ(r.status, 0);
    // The three folders are ".", ".." and SUB, and the total is 1,234,567 + 1,234 + 12 + 0. Two
    // times pin the twelve-hour clock: 0:15 shows as 12:15a and 12:00 as 12:00p. The long name,
    // which has no 8.3 form, is shown as it is stored.
    EXPECT_EQ(withoutFreeLine(r.out, 3),
              kHeader + crlf({
                            ".              <DIR>        12-23-26  5:04a",
                            "..             <DIR>        12-23-26  5:04a",
                            "AV       DAT             0  07-04-99 12:15a",
                            "long file name.text            12  12-23-26 11:59p",
                            "README   TXT         1,234  01-02-26 12:00p",
                            "SUB            <DIR>        12-23-26  5:04a",
                            "ZENTIS   EXE     1,234,567  12-23-26  5:04a",
                            "         4 file(s)      1,235,813 bytes",
                        }));
}

TEST_F(Folders, DirWideListsFiveColumns) {
    auto r = cmd("dir /w");
    // Cells are 16 columns wide. The 19 characters of the long name overrun the fourth cell, so
    // README.TXT starts the next row instead of filling a fifth.
    EXPECT_EQ(withoutFreeLine(r.out, 3),
              kHeader + crlf({
                            "[.]             [..]            AV.DAT          long file name.text",
                            "README.TXT      [SUB]           ZENTIS.EXE",
                            "         4 file(s)      1,235,813 bytes",
                        }));
}

TEST_F(Folders, DirPatternsAndFolders) {
    auto txt = cmd("DIR *.TXT");
    EXPECT_EQ(withoutFreeLine(txt.out, 0),
              kHeader + crlf({"README   TXT         1,234  01-02-26 12:00p",
                              "         1 file(s)          1,234 bytes"}))
        << "*.TXT takes no .TEXT and no dot entries";
    auto root = cmd("DIR C:\\");
    EXPECT_EQ(withoutFreeLine(root.out, 1),
              crlf({"", " Volume in drive C has no label", " Directory of C:\\", "",
                    "ZENTIS         <DIR>        12-23-26  5:04a",
                    "         0 file(s)              0 bytes"}))
        << "a drive's root has no . and ..";
}

// A listing written into a file of the folder shows that file, once, as DOS does: a new one is
// there from the start, an old one is replaced whole without its new text showing beside it.
TEST_F(Folders, DirIntoAFileOfTheFolderListsItOnce) {
    // The order ignores case, which puts LIST.TXT between av.dat and the long name. /B leaves out
    // the dot entries, the header and both summary lines, so the text can be compared whole.
    const std::string listing =
        crlf({"av.dat", "LIST.TXT", "long file name.text", "Readme.txt", "Sub", "zentis.exe"});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(cmd("DIR /B > LIST.TXT").out, "");
        EXPECT_EQ(readWholeFile(cwd_ / "LIST.TXT"), listing) << (i == 0 ? "new" : "replaced");
    }
}

// A work file (".~" first) is not listed by a wildcard, but by its exact name, in any case.
TEST_F(Folders, DirShowsAWorkFileAskedForByItsExactName) {
    make("c/ZENTIS/.~scanpm.a.1f.k2j4m5n6.EICAR.COM", "left aside");
    struct Case {
        const char* line;
        std::string out;
    };
    const Case cases[] = {
        {"DIR /B", crlf({"av.dat", "long file name.text", "Readme.txt", "Sub", "zentis.exe"})},
        {"DIR /B .~*.*", crlf({"File not found"})},
        {"DIR /B .~scanpm.a.1f.k2j4m5n6.EICAR.COM", crlf({".~scanpm.a.1f.k2j4m5n6.EICAR.COM"})},
        {"DIR /B .~SCANPM.A.1F.K2J4M5N6.eicar.com", crlf({".~scanpm.a.1f.k2j4m5n6.EICAR.COM"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd(c.line).out, c.out) << c.line;
    }
}

TEST_F(Folders, DirBareAndFailures) {
    struct Case {
        const char* line;
        std::string out;
        int status;
    };
    // The header depends on the folder, not on the match: *.NOPE in an existing folder prints it
    // before the message, while a path through a missing folder prints the message alone. With /B
    // there is no header in either case.
    const Case cases[] = {
        {"DIR /B", crlf({"av.dat", "long file name.text", "Readme.txt", "Sub", "zentis.exe"}), 0},
        {"DIR readme /b", crlf({"Readme.txt"}), 0},  // no extension given: any
        {"DIR SUB /B", crlf({"Inner.txt"}), 0},
        {"DIR/B ..\\ZENTIS\\Z*.*", crlf({"zentis.exe"}), 0},
        {"DIR *.NOPE", kHeader + crlf({"File not found"}), 1},
        {"DIR /B NOPE", crlf({"File not found"}), 1},
        {"DIR Z:\\NOPE\\*.*", crlf({"File not found"}), 1},
        {"DIR A:", crlf({"Not ready reading drive A"}), 1},
        {"DIR /X", crlf({"Invalid switch - /X"}), 1},
    };
    for (const auto& c : cases) {
        auto r = cmd(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.status, c.status) << c.line;
    }
}

TEST_F(Folders, TypeStopsAtTheEndOfFileMark) {
    // The length is given because the text holds a NUL, at which a plain C string would end. TYPE
    // must pass that NUL on and stop at \x1a, leaving the 11 bytes "one", NUL, "two" with their
    // line ends.
    make("z/note.txt", std::string("one\r\n\0two\r\n\x1a after", 17));
    std::string big(70000, 'x');  // the mark lies beyond the first read
    make("z/BIG.TXT", big + "\x1atail");
    struct Case {
        const char* line;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"TYPE Z:\\NOTE.TXT", std::string("one\r\n\0two\r\n", 11), 0},
        {"type z:\\big.txt", big, 0},
        {"TYPE NOPE.TXT", crlf({"File not found - NOPE.TXT"}), 1},
        {"TYPE SUB", crlf({"File not found - SUB"}), 1},
        {"TYPE A:\\X.TXT", crlf({"Not ready reading drive A"}), 1},
        {"TYPE", crlf({"Required parameter missing"}), 1},
    };
    for (const auto& c : cases) {
        auto r = cmd(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.status, c.status) << c.line;
    }
}

TEST_F(Folders, MakeAndRemoveFolders) {
    const std::string cannotRemove =
        crlf({"Invalid path, not directory,", "or directory not empty"});
    struct Case {
        const char* line;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"MD New", "", 0},
        {"MKDIR NEW", crlf({"Unable to create directory"}), 1},
        {"MD Z:\\NOPE\\X", crlf({"Unable to create directory"}), 1},
        {"MD", crlf({"Required parameter missing"}), 1},
        {"RD Sub", cannotRemove, 1},
        {"RD zentis.exe", cannotRemove, 1},
        {"RD NOPE", cannotRemove, 1},
        {"RD .", cannotRemove, 1},
        {"RD Z:\\", cannotRemove, 1},  // an empty drive root stays
        {"RMDIR new", "", 0},
        {"MD Z:\\Made", "", 0},
    };
    for (const auto& c : cases) {
        auto r = cmd(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.status, c.status) << c.line;
    }
    // This list is in byte order, capitals first, unlike the DIR listings. New is absent because
    // RMDIR took it away, and Made below keeps the case it was typed in.
    EXPECT_EQ(names("c/ZENTIS"),
              (Names{"Readme.txt", "Sub", "av.dat", "long file name.text", "zentis.exe"}));
    EXPECT_EQ(names("z"), (Names{"Made"}));
}

}  // namespace
