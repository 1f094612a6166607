// Choosing the DAT files of an archive, and reading archives back before extraction.
#include <gtest/gtest.h>

#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"
#include "update/listing.h"
#include "update/zip_archive.h"

namespace zentis {
namespace {

using testing::ZipMember;

// Checks the steps between a received archive and its extraction. datEntriesToExtract picks names
// from a list of entries without touching a file; listZipArchive reads such a list from an archive
// on disk, with a flag for regular files; zipEntriesIntact tells whether the named entries can be
// read back undamaged. The archives are built in memory, some are then damaged, and they are
// written to a temporary folder under the names the functions open.
TEST(DatEntries, OnlyPlainTopLevelDatFiles) {
    struct Case {
        std::vector<ZipEntry> entries;
        std::vector<std::string> chosen;
    };
    // A base name may have eight characters, so EIGHTCHR.DAT is chosen and NINECHARS.DAT is not.
    // Device names are refused in either case, yet COM5.DAT is an ordinary name here. A clash
    // counts even if the other entry is a link, a folder or lies in a subfolder: OLD/scan.dat is
    // never chosen itself but still rules out SCAN.DAT.
    const Case cases[] = {
        {{{"SCAN.DAT", true}, {"names.dat", true}, {"Clean.Dat", true}},
         {"SCAN.DAT", "names.dat", "Clean.Dat"}},
        {{{"SCANPM.EXE", true}, {"COMMAND.COM", true}, {"ZENTIS.EXE", true}, {"README.TXT", true}},
         {}},
        {{{"SUB/X.DAT", true}, {"SUB\\Y.DAT", true}, {"/ROOT.DAT", true}, {"../UP.DAT", true}}, {}},
        {{{"LINK.DAT", false}, {"FOLDER.DAT/", false}, {"GOOD.DAT", true}}, {"GOOD.DAT"}},
        {{{".DAT", true},
          {"NINECHARS.DAT", true},
          {"A.DAT.EXE", true},
          {"A.DATA", true},
          {"A B.DAT", true},
          {"*.DAT", true},
          {"[AB].DAT", true},
          {"A?.DAT", true},
          {"A-B_C.DAT", true},
          {"EIGHTCHR.DAT", true},
          {"NUL.DAT", true},
          {"con.dat", true},
          {"COM1.DAT", true},
          {"LPT3.DAT", true},
          {"COM5.DAT", true}},
         {"A-B_C.DAT", "EIGHTCHR.DAT", "COM5.DAT"}},
        // Names another entry also bears without regard to case reach nothing.
        {{{"SCAN.DAT", true}, {"scan.dat", true}, {"NAMES.DAT", true}}, {"NAMES.DAT"}},
        {{{"SCAN.DAT", true}, {"Scan.Dat", false}}, {}},
        {{{"SCAN.DAT", true}, {"OLD/scan.dat", true}}, {}},
        {{{"SCAN.DAT", true}, {"SCAN.DAT/", false}}, {}},
    };
    for (const Case& c : cases) {
        std::string names;
        for (const auto& e : c.entries) {
            names += e.name + " ";
        }
        SCOPED_TRACE(names);
        // The comparison includes order and spelling: names come back in the order of the entries,
        // with their case unchanged.
        EXPECT_EQ(datEntriesToExtract(c.entries), c.chosen);
    }
}

TEST(ZipArchive, ListsEntriesWithTheirKind) {
    testing::TempFolder folder;
    // BEFILE.DAT and BEOS.DAT share system 16 and differ in the link flag, which shows that the
    // system alone does not make an entry a link.
    folder.write("set.zip", testing::deflatedZipBytes(
                                {{"A.DAT", "a"},
                                 {"SUB/", "", false, true},
                                 {"SUB/B.DAT", "b"},
                                 {"L.DAT", "A.DAT", true},
                                 // UNZIP makes links of these as well.
                                 {.name = "BEOS.DAT", .data = "A.DAT", .link = true, .system = 16},
                                 {.name = "ATARI.DAT", .data = "A.DAT", .link = true, .system = 5},
                                 {.name = "VMS.DAT", .data = "A.DAT", .link = true, .system = 2},
                                 {.name = "BEFILE.DAT", .data = "b", .system = 16}}));
    // The archive was written as set.zip, so this also needs the file to be found without regard
    // to case.
    const auto entries = listZipArchive("SET.ZIP");
    ASSERT_TRUE(entries);
    const std::pair<const char*, bool> expected[] = {
        {"A.DAT", true},     {"SUB/", false},      {"SUB/B.DAT", true}, {"L.DAT", false},
        {"BEOS.DAT", false}, {"ATARI.DAT", false}, {"VMS.DAT", false},  {"BEFILE.DAT", true}};
    // Must stop the test on a mismatch, since the loop below indexes the entries by the length of
    // the expected table.
    ASSERT_EQ(entries->size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ((*entries)[i].name, expected[i].first);
        EXPECT_EQ((*entries)[i].regularFile, expected[i].second) << expected[i].first;
    }
    // Only the named entries are asked for, and one name the archive does not hold makes the whole
    // answer false.
    EXPECT_TRUE(zipEntriesIntact("set.zip", {"A.DAT", "SUB/B.DAT"}));
    EXPECT_FALSE(zipEntriesIntact("set.zip", {"A.DAT", "MISSING.DAT"}));
}

TEST(ZipArchive, DamageIsFound) {
    testing::TempFolder folder;
    const std::string content(5000, 'q');
    const std::string whole = testing::deflatedZipBytes({{"A.DAT", content}, {"B.DAT", "bee"}});
    struct Case {
        const char* what;
        std::string bytes;
        // The two answers are separate because names can be listed without reading the data: a
        // flipped data byte leaves listed true and makes intact false.
        bool listed, intact;
    };
    const std::string flipped = testing::withDamagedData(whole);
    // A ZIP archive keeps its directory at the end, so losing even the last byte is enough for the
    // listing to fail, although the data of both members is still there.
    const Case cases[] = {
        {"whole", whole, true, true},
        {"flipped byte in the data", flipped, true, false},
        // Stored data inflates whatever it holds: only the checksum tells.
        {"flipped byte in stored data",
         testing::withDamagedData(testing::zipBytes({{"A.DAT", content}, {"B.DAT", "bee"}})), true,
         false},
        {"cut in half", whole.substr(0, whole.size() / 2), false, false},
        {"last byte missing", whole.substr(0, whole.size() - 1), false, false},
        {"empty", "", false, false},
        {"text", "550 permission denied\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file, so a result must come from the bytes now on disk and
        // not from an earlier round.
        folder.write("dat-1.zip", c.bytes);
        EXPECT_EQ(listZipArchive("dat-1.zip").has_value(), c.listed);
        EXPECT_EQ(zipEntriesIntact("dat-1.zip", {"A.DAT", "B.DAT"}), c.intact);
    }
    EXPECT_FALSE(listZipArchive("none.zip"));
    // A folder can bear an archive's name; it must give no list, just like a file that does not
    // exist.
    std::filesystem::create_directory(folder.path() / "FOLDER.ZIP");
    EXPECT_FALSE(listZipArchive("FOLDER.ZIP"));
}

}  // namespace
}  // namespace zentis
