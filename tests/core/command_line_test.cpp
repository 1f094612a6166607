// Command lines made of interpreted text and literal pieces, and the DOS file probe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/commands.h"
#include "dos/settings.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"

namespace zentis {
namespace {

namespace fs = std::filesystem;

// Text added with add() passes into the encoded line as it stands, minus any \x01. A literal goes
// in as the lower-case hex of its bytes between two \x01 marks, so a > or % in it never appears as
// a character there. display() shows both kinds of piece as plain bytes.
TEST(CommandLine, ShowsPiecesPlainAndSealsLiteralsForTheInterpreter) {
    struct Piece {
        std::string bytes;
        bool literal;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::string display;
        std::string encoded;
    };
    // Expected strings are broken after \x01 because a hex escape takes in every hex digit that
    // follows it: "\x01433a" would be read as one oversized escape, not as the mark and the digits
    // 43 3a.
    const Case cases[] = {
        {"plain text stays as typed",
         {{"DIR *.* /W >LIST.TXT", false}},
         "DIR *.* /W >LIST.TXT",
         "DIR *.* /W >LIST.TXT"},
        {"the literal mark is taken out of text",
         {{"A\x01"
           "B\x01",
           false}},
         "AB",
         "AB"},
        {"a literal between text",
         {{"SCAN ", false}, {"C:\\MY DIR>|%X%;", true}, {" /ALL", false}},
         "SCAN C:\\MY DIR>|%X%; /ALL",
         "SCAN \x01"
         "433a5c4d5920444952"
         "3e7c2558253b\x01 /ALL"},
        {"an empty literal still is an argument",
         {{"ECHO ", false}, {"", true}},
         "ECHO ",
         "ECHO \x01\x01"},
        {"a literal may hold the mark itself",
         {{"\x01", true}},
         "\x01",
         "\x01"
         "01\x01"},
        {"no pieces", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine line;
        for (const Piece& p : c.pieces) {
            if (p.literal) {
                line.addLiteral(p.bytes);
            } else {
                line.add(p.bytes);
            }
        }
        EXPECT_EQ(line.display(), c.display);
        // An empty literal is invisible in display() but still encodes as two marks side by side,
        // which keeps the argument from vanishing.
        EXPECT_EQ(line.encoded(), c.encoded);
    }
}

// A current folder that is drive C:, holding a file, a folder with a file in it, and a drive A:
// that is mapped or not as the case needs; the settings of the process are put back afterwards.
class ProbeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_.write("README.TXT", "text");
        fs::create_directory(folder_.path() / "Sub");
        std::ofstream(folder_.path() / "Sub" / "inner.dat") << "data";
        // The folder for drive A: exists in each test of the fixture but is mapped only by
        // mapDriveA(), so an A: name that is not found without it shows that the mapping decides.
        fs::create_directory(floppy_);
        std::ofstream(floppy_ / "command.com") << "interpreter";
    }
    void TearDown() override {
        // floppy_ lies beside the temporary folder, not inside it, and so needs a removal of its
        // own.
        fs::remove_all(floppy_);
        dos::useSettings(saved_);
    }
    void mapDriveA() {
        // Starting from the active settings changes drive A: alone and leaves the other drives as
        // they were.
        dos::Settings s = dos::activeSettings();
        s.drives[0] = floppy_;
        dos::useSettings(s);
    }

    // Members are initialised in this order: the settings are copied before the temporary folder
    // is made, and floppy_ takes its path from folder_, so it must come after it.
    dos::Settings saved_ = dos::activeSettings();
    testing::TempFolder folder_;
    fs::path floppy_ = folder_.path().string() + "-floppy";
};

TEST_F(ProbeFile, FindsReadableFilesOnlyWhateverTheCase) {
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"README.TXT", true},
        {"readme.txt", true},
        {"C:\\ReadMe.Txt", true},
        {"SUB\\INNER.DAT", true},
        {"\\sub\\INNER.DAT", true},
        {"MISSING.TXT", false},
        {"NOPATH\\README.TXT", false},
        {"SUB", false},
        {"C:\\", false},
        {"*.TXT", false},
        {"README.?XT", false},
        {"", false},
        {"A:\\COMMAND.COM", false},
        {"Q:\\README.TXT", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probeFile(c.name), c.exists) << c.name;
        // The size probe must have a value for exactly the names that probeFile() finds.
        EXPECT_EQ(probeFileSize(c.name).has_value(), c.exists) << c.name;
    }
}

TEST_F(ProbeFile, TellsHowManyBytesAFileHolds) {
    folder_.write("EMPTY.DAT", "");
    folder_.write("Big.Zip", std::string(5000001, 'z'));
    // An empty file gives a size of 0, which is distinct from the missing value of a file that is
    // not found.
    EXPECT_EQ(probeFileSize("empty.dat"), std::optional<std::uint64_t>(0));
    EXPECT_EQ(probeFileSize("BIG.ZIP"), std::optional<std::uint64_t>(5000001));
    EXPECT_EQ(probeFileSize("C:\\SUB\\INNER.DAT"), std::optional<std::uint64_t>(4));
}

TEST_F(ProbeFile, LooksOnDriveAWhenItHasADisk) {
    mapDriveA();
    EXPECT_TRUE(probeFile("A:\\COMMAND.COM"));
    EXPECT_TRUE(probeFile("a:\\command.com"));
    // README.TXT is on drive C: only, so finding it here would mean that the drive letter had been
    // ignored.
    EXPECT_FALSE(probeFile("A:\\README.TXT"));
    EXPECT_FALSE(probeFile("A:\\"));
}

}  // namespace
}  // namespace zentis
