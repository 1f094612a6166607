// ZENTIS.INI parsing, environment overrides and the messages that name a bad setting.
#include "dos/settings.h"

#include <gtest/gtest.h>

#include "tests/dos/folder_test.h"
#include "tests/env/env_guard.h"

namespace {

// Variables already set where the tests run could override what a test writes to its file, so
// these are cleared before each test.
class Settings : public dostest::FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        for (const char* v :
             {"ZENTIS_DRIVE_A", "ZENTIS_DRIVE_C", "ZENTIS_DOS_VERSION", "ZENTIS_DAT_HOST",
              "ZENTIS_SYSFILES", "ZENTIS_CONTACT_LINE", "ZENTIS_SETTINGS", "ZENTIS_HOME"}) {
            env_.unset(v);
        }
    }
    zentis::testing::EnvGuard env_;
    // The message of the SettingsError that parsing `text` throws, "" when it throws none.
    std::string parseError(const std::string& text) {
        try {
            // The result is dropped, as only the exception matters. Another exception type is not
            // caught here and fails the test.
            dos::parseSettings(text, root_);
        } catch (const dos::SettingsError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(Settings, ParsesFileWithRelativeFoldersAndComments) {
    folder("drives/a");
    folder("sys");
    // The text mixes CRLF and LF line ends, spaces around the equals sign, a key in lower case and
    // both comment signs, and none of these may reach a stored value.
    auto s = dos::parseSettings(
        "; comment\r\n# another\n\nDRIVE_A = drives/a\r\ndrive_z=/\nDOS_VERSION=4.90.3000\n"
        "DAT_HOST=192.168.0.1:21\nSYSFILES=sys\n",
        root_);
    // A relative folder is taken from the folder given as second argument, not from the process's
    // current folder; DRIVE_Z below is absolute and stays as it is.
    EXPECT_EQ(s.drives[0], root_ / "drives/a");
    EXPECT_EQ(s.drives[25], std::filesystem::path("/"));
    EXPECT_EQ(s.drives[2], std::filesystem::path("/")) << "C: defaults to the host root";
    EXPECT_FALSE(s.drives[1].has_value());
    EXPECT_EQ(s.dosVersion, "4.90.3000");
    EXPECT_EQ(s.datHost, "192.168.0.1:21");
    EXPECT_EQ(s.sysFiles, root_ / "sys");
}

TEST_F(Settings, EmptyDriveValueMeansNoDisk) {
    // An empty value is not the same as a missing line: without the line C: would be the host
    // root, with it the drive is taken away.
    auto s = dos::parseSettings("DRIVE_C=\n", root_);
    EXPECT_FALSE(s.drives[2].has_value());
}

// A floppy drive's folder may be missing (no disk mounted there yet) when the folder it would lie
// in exists; any other drive's folder, or a floppy's under a folder that is not there, may not.
TEST_F(Settings, AFloppyDrivesFolderMayBeMissing) {
    folder("media");
    // Only media exists at this point, so both paths are stored without a folder behind them.
    auto s = dos::parseSettings("DRIVE_A=media/FLOPPY\nDRIVE_B=media/STICK\n", root_);
    EXPECT_EQ(s.drives[0], root_ / "media/FLOPPY");
    EXPECT_EQ(s.drives[1], root_ / "media/STICK");
    // The first fails because D: is not a floppy drive although media exists, the second because
    // the folder around FLOPPY is missing.
    for (const char* bad : {"DRIVE_D=media/DISK", "DRIVE_A=nope/FLOPPY"}) {
        EXPECT_NE(parseError(bad).find("does not exist"), std::string::npos) << bad;
    }
    // Being allowed to be missing does not allow a plain file in the folder's place, and the
    // message tells the two apart.
    make("media/FILE", "x");
    EXPECT_NE(parseError("DRIVE_A=media/FILE").find("is not a folder"), std::string::npos);
}

TEST_F(Settings, AcceptsValidValues) {
    struct Case {
        const char* line;
        // A pointer to member lets one table cover settings kept in different string fields; each
        // row names the field its line must fill.
        std::string dos::Settings::*field;
        const char* stored;
    };
    // The rows sit on the edges: ports 1 and 65535 are the lowest and highest accepted, and a
    // version may have two parts or three.
    const Case cases[] = {
        {"DOS_VERSION=4.10.2222", &dos::Settings::dosVersion, "4.10.2222"},
        {"DOS_VERSION=4.00.950", &dos::Settings::dosVersion, "4.00.950"},
        {"DOS_VERSION=7.10", &dos::Settings::dosVersion, "7.10"},
        {"DAT_HOST=localhost", &dos::Settings::datHost, "localhost"},
        {"DAT_HOST=dat.example-1.net:65535", &dos::Settings::datHost, "dat.example-1.net:65535"},
        {"DAT_HOST=10.0.0.2:1", &dos::Settings::datHost, "10.0.0.2:1"},
    };
    for (const Case& c : cases) {
        // Asking for the message first shows why a line was refused, where the parse below would
        // only throw.
        EXPECT_EQ(parseError(c.line), "") << c.line;
        EXPECT_EQ(dos::parseSettings(c.line, root_).*c.field, c.stored) << c.line;
    }
}

TEST_F(Settings, DatSizeLimitTakesBytesOrAUnit) {
    // Units count in powers of 1024, in either case of letter: 700M is 700 shifted by 20 bits, or
    // 734003200 bytes. The constants are unsigned long long because 2 shifted by 30 does not fit a
    // 32-bit int.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"500000", 500000}, {"700M", 700ull << 20}, {"2g", 2ull << 30}, {"64K", 64ull << 10}};
    for (const auto& [value, bytes] : cases) {
        EXPECT_EQ(dos::parseSettings(std::string("DAT_SIZE_LIMIT=") + value, root_).datSizeLimit,
                  bytes)
            << value;
    }
    EXPECT_EQ(dos::parseSettings("", root_).datSizeLimit, dos::kDefaultDatSizeLimit);
    // No such file is made here: parseSettings() builds the name for its messages from the folder
    // alone.
    const std::string file = (root_ / "ZENTIS.INI").string();
    // Refused are zero, a sign, an unknown unit, a second unit letter and a unit without digits.
    // The last value has valid syntax, but times 1024 three times it is about 10 to the 23rd, far
    // more than 64 bits hold, and it must not wrap round to a small limit.
    for (const char* bad : {"0", "1T", "-5", "5MB", "M", "99999999999999G"}) {
        EXPECT_EQ(parseError(std::string("DAT_SIZE_LIMIT=") + bad),
                  "DAT_SIZE_LIMIT in " + file + ": \"" + bad +
                      "\" is not a size such as 1G, 700M or 500000K")
            << bad;
    }
}

// DAT_KEY names a file of the working folder itself, and travels to the programs it starts.
TEST_F(Settings, DatKeyIsAFileOfTheWorkingFolder) {
    EXPECT_EQ(dos::parseSettings("", root_).datKey, "");
    // No file of this name exists in the folder, so only the form of the name is judged here, and
    // its case is kept.
    const dos::Settings s = dos::parseSettings("DAT_KEY=DatKey.Pub", root_);
    EXPECT_EQ(s.datKey, "DatKey.Pub");
    EXPECT_EQ(dos::thawSettings(dos::freezeSettings(s)).datKey, "DatKey.Pub");
    const std::string file = (root_ / "ZENTIS.INI").string();
    // Each value would point outside the folder or is not one plain name: a step up, either kind
    // of slash, a drive, an absolute path and a space.
    for (const char* bad : {"..", "KEYS\\DAT.PUB", "../DAT.PUB", "C:DAT.PUB", "/etc/key", "A B"}) {
        EXPECT_EQ(parseError(std::string("DAT_KEY=") + bad),
                  "DAT_KEY in " + file + ": \"" + bad +
                      "\" is not the name of a file in the working folder, such as DATKEY.PUB")
            << bad;
    }
}

TEST_F(Settings, FetcherBoundsTakeSecondsOrMinutes) {
    // Times are stored in seconds, so 10m becomes 600, while the number of tries takes no unit.
    const dos::Settings s =
        dos::parseSettings("FTP_TIMEOUT=45s\nFTP_TRIES=3\nFTP_DEADLINE=10m\n", root_);
    EXPECT_EQ(s.ftpTimeout, 45u);
    EXPECT_EQ(s.ftpTries, 3u);
    EXPECT_EQ(s.ftpDeadline, 600u);
    // Without the lines the defaults apply; they are written out here so that a change to one is
    // noticed.
    const dos::Settings d = dos::parseSettings("", root_);
    EXPECT_EQ(d.ftpTimeout, 30u);
    EXPECT_EQ(d.ftpTries, 2u);
    EXPECT_EQ(d.ftpDeadline, 600u);
    // Hours are not a unit, 99999m is 5999940 seconds and over the bound, and both 0 and 10 tries
    // lie outside the range. Any message will do, as only the refusal is checked.
    for (const char* bad : {"FTP_TIMEOUT=0", "FTP_TIMEOUT=5h", "FTP_DEADLINE=99999m", "FTP_TRIES=0",
                            "FTP_TRIES=10", "FTP_TIMEOUT="}) {
        EXPECT_NE(parseError(bad), "") << bad;
    }
}

TEST_F(Settings, ErrorsNameTheSettingAndTheFile) {
    std::string file = (root_ / "ZENTIS.INI").string();
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"DAT_HOST=a b", "DAT_HOST in " + file + ": \"a b\" is not a host name or host:port"},
        {"DAT_HOST=-host", "DAT_HOST in " + file + ": \"-host\" is not a host name or host:port"},
        {"DAT_HOST=h;rm", "DAT_HOST in " + file + ": \"h;rm\" is not a host name or host:port"},
        {"DAT_HOST=h:0", "DAT_HOST in " + file + ": \"h:0\" is not a host name or host:port"},
        {"DAT_HOST=h:65536",
         "DAT_HOST in " + file + ": \"h:65536\" is not a host name or host:port"},
        {"DAT_HOST=h:", "DAT_HOST in " + file + ": \"h:\" is not a host name or host:port"},
        // Anything that would change what the address in the fetcher's command line says.
        {"DAT_HOST=u@h", "DAT_HOST in " + file + ": \"u@h\" is not a host name or host:port"},
        {"DAT_HOST=h/x", "DAT_HOST in " + file + ": \"h/x\" is not a host name or host:port"},
        {"DAT_HOST=h%41", "DAT_HOST in " + file + ": \"h%41\" is not a host name or host:port"},
        {"DAT_HOST=h\xe9st",
         "DAT_HOST in " + file + ": \"h\xe9st\" is not a host name or host:port"},
        {"DOS_VERSION=4.1",
         "DOS_VERSION in " + file + ": \"4.1\" is not a DOS version such as 4.10.2222"},
        {"DOS_VERSION=4.10.",
         "DOS_VERSION in " + file + ": \"4.10.\" is not a DOS version such as 4.10.2222"},
        {"DOS_VERSION=44.10",
         "DOS_VERSION in " + file + ": \"44.10\" is not a DOS version such as 4.10.2222"},
        {"DRIVE_A=/nope/missing",
         "DRIVE_A in " + file + ": folder \"/nope/missing\" does not exist"},
        {"SYSFILES=ZENTIS.TXT", "SYSFILES in " + file + ": \"ZENTIS.TXT\" is not a folder"},
        {"CONTACT_LINE=" + std::string(73, 'x'),
         "CONTACT_LINE in " + file + ": 73 characters are too many for one row (at most 72)"},
        {"CONTACT_LINE=Write to caf\xc3\xa9@example.org",
         "CONTACT_LINE in " + file + ": only plain ASCII characters can be shown"},
        {"\n\nCOLOR=blue", "Unknown setting \"COLOR\" in " + file + " line 3"},
        {"DRIVE_AA=/", "Unknown setting \"DRIVE_AA\" in " + file + " line 1"},
        {"JUSTTEXT", "Line 1 of " + file + " is not KEY=VALUE: \"JUSTTEXT\""},
    };
    // The file must exist, or SYSFILES=ZENTIS.TXT would fail as missing instead of as not a
    // folder.
    make("ZENTIS.TXT");
    for (const auto& c : cases) {
        EXPECT_EQ(parseError(c.text), c.message) << c.text;
    }
}

TEST_F(Settings, ContactLineFitsOneRowOfTheInformationPage) {
    EXPECT_EQ(dos::parseSettings("", root_).contactLine, dos::kDefaultContactLine);
    EXPECT_LE(std::string(dos::kDefaultContactLine).size(), dos::kContactLineMax);
    // Exactly the limit, so it must pass; one character more is refused in the table of messages
    // above.
    const std::string longest(72, 'x');
    EXPECT_EQ(dos::parseSettings("CONTACT_LINE=" + longest, root_).contactLine, longest);
    // An empty line falls back to the default, unlike an empty drive value, which switches the
    // drive off.
    EXPECT_EQ(dos::parseSettings("CONTACT_LINE=", root_).contactLine, dos::kDefaultContactLine);
    // The same limit applies to the environment, but the message then names the variable and no
    // file.
    env_.set("ZENTIS_CONTACT_LINE", std::string(80, 'y'));
    try {
        dos::loadSettings(root_);
        FAIL() << "no SettingsError";
    } catch (const dos::SettingsError& e) {
        EXPECT_STREQ(e.what(),
                     "ZENTIS_CONTACT_LINE: 80 characters are too many for one row (at most 72)");
    }
}

TEST_F(Settings, EnvironmentOverridesTheFile) {
    folder("a");
    make("ZENTIS.INI", "DOS_VERSION=4.00.950\nDRIVE_A=a\n");
    env_.set("ZENTIS_DOS_VERSION", "4.90.3000");
    // A variable that is set but empty still overrides: it takes away the A: that the file maps to
    // a folder. Leaving it unset would keep the file's value.
    env_.set("ZENTIS_DRIVE_A", "");
    env_.set("ZENTIS_DRIVE_C", root_);
    auto s = dos::loadSettings(root_);
    // The file is recorded as read even though each value checked below comes from the
    // environment.
    EXPECT_EQ(s.file, root_ / "ZENTIS.INI");
    EXPECT_EQ(s.dosVersion, "4.90.3000");
    EXPECT_FALSE(s.drives[0].has_value());
    EXPECT_EQ(s.drives[2], root_);
}

TEST_F(Settings, BadEnvironmentValueNamesTheVariable) {
    env_.set("ZENTIS_DRIVE_A", "/nope/missing");
    try {
        dos::loadSettings(root_);
        FAIL() << "no SettingsError";
    } catch (const dos::SettingsError& e) {
        EXPECT_STREQ(e.what(), "ZENTIS_DRIVE_A: folder \"/nope/missing\" does not exist");
    }
    // The first bad value has to go, or the next load could throw because of the drive and prove
    // nothing about the host.
    env_.unset("ZENTIS_DRIVE_A");
    env_.set("ZENTIS_DAT_HOST", "x|y");
    EXPECT_THROW(dos::loadSettings(root_), dos::SettingsError);
}

TEST_F(Settings, MissingFileGivesDefaults) {
    auto s = dos::loadSettings(root_);
    // An empty path marks that no ZENTIS.INI was read; its absence is no error.
    EXPECT_TRUE(s.file.empty());
    EXPECT_EQ(s.dosVersion, "4.10.2222");
    EXPECT_EQ(s.datHost, "localhost:2121");
    EXPECT_EQ(s.drives[2], std::filesystem::path("/"));
}

// ---- The frozen copy handed to children ----

TEST_F(Settings, FrozenCopyKeepsEveryValueByteForByte) {
    dos::Settings s;
    // Folder names may hold the frozen form's own separators, line ends and any other byte.
    s.drives[0] = std::filesystem::path("/a;b:c=d\n\t \xff\x01");
    s.drives[2] = std::filesystem::path("/");
    s.drives[25] = std::filesystem::path("/ram:12:x;");
    s.dosVersion = "4.90.3000";
    s.datHost = "dat.example.org:2121";
    s.sysFiles = std::filesystem::path("/sys;files");
    s.contactLine = "Write: a;b:c";
    s.file = "/w/ZENTIS.INI";
    s.home = "/w";
    s.workFolders = {"/w", "/z/zentis"};
    const dos::Settings t = dos::thawSettings(dos::freezeSettings(s));
    EXPECT_EQ(t.drives, s.drives);
    EXPECT_EQ(t.dosVersion, s.dosVersion);
    EXPECT_EQ(t.datHost, s.datHost);
    EXPECT_EQ(t.sysFiles, s.sysFiles);
    EXPECT_EQ(t.contactLine, s.contactLine);
    EXPECT_EQ(t.file, s.file);
    EXPECT_EQ(t.home, s.home);
    EXPECT_EQ(t.workFolders, s.workFolders);
}

TEST_F(Settings, DamagedFrozenCopyIsASettingsError) {
    // The form is a name, the length of the value, the value and a semicolon. This valid first
    // field lets the later rows fail on the field that follows it.
    const std::string head = "FORMAT:1:1;";
    struct Case {
        std::string frozen;
        std::string part;  // what the message says
    };
    // A length of 5 for /tmp takes the semicolon as the fifth byte, so the closing one is missing
    // and the copy counts as cut short. Correct framing is not enough either: hosts, versions and
    // folders are checked again on thawing, and a field may appear only once.
    const Case cases[] = {
        {"", "it is empty"},
        {"FORMAT:1:2;", "not a frozen copy"},
        {"DRIVE_C:1:/;", "not a frozen copy"},
        {"FORMAT:1:1", "cut short"},
        {head + "DRIVE_C:5:/tmp;", "cut short"},
        {head + "DRIVE_C:99999999:/;", "too long"},
        {head + "DRIVE_C::/;", "has no length"},
        {head + "DRIVE_C:1x:/;", "has no length"},
        {head + "drive_c:1:/;", "no field name"},
        {head + ":1:/;", "no field name"},
        {head + "DRIVE_C", "no field name"},
        {head + "BOGUS:0:;", "unknown field BOGUS"},
        {head + "DRIVE__:1:/;", "unknown field DRIVE__"},
        {head + "DRIVE_C:1:/;DRIVE_C:1:/;", "given twice"},
        {head + "DRIVE_C:3:tmp;", "DRIVE_C is not an absolute folder"},
        {head + "DAT_HOST:3:a|b;", "is not a host name"},
        {head + "DOS_VERSION:1:4;", "is not a DOS version"},
        {head + "CONTACT_LINE:0:;", "the line is empty"},
    };
    for (const auto& c : cases) {
        try {
            dos::thawSettings(c.frozen);
            // Not a fatal failure, so the remaining rows are still tried.
            ADD_FAILURE() << "no SettingsError for " << c.frozen;
        } catch (const dos::SettingsError& e) {
            const std::string what = e.what();
            // Searching backwards from position 0 can match only at the start, so this checks that
            // the message opens with the variable's name.
            EXPECT_EQ(what.rfind("ZENTIS_SETTINGS", 0), 0u) << what;
            EXPECT_NE(what.find(c.part), std::string::npos) << c.frozen << ": " << what;
        }
    }
}

// A child takes the frozen copy and nothing else: neither ZENTIS.INI nor an override changes a
// drive once the settings were handed down.
TEST_F(Settings, HandedDownSettingsWinOverTheFileAndTheEnvironment) {
    // Three separate folders, one for each source, so the drive that comes out shows which source
    // won.
    folder("ini");
    folder("env");
    folder("frozen");
    make("ZENTIS.INI", "DRIVE_C=ini\nDOS_VERSION=4.00.950\n");
    // The loadSettings() calls below are given no folder, so the variable is set to the one that
    // holds ZENTIS.INI.
    env_.set("ZENTIS_HOME", root_);
    env_.set("ZENTIS_DRIVE_C", (root_ / "env"));
    EXPECT_FALSE(dos::settingsHandedDown());
    // Before anything is handed down the usual order holds, with the environment ahead of the
    // file.
    EXPECT_EQ(dos::loadSettings().drives[2], root_ / "env");
    dos::Settings frozen;
    frozen.drives[2] = root_ / "frozen";
    frozen.workFolders = {root_};
    dos::handDownSettings(frozen);
    EXPECT_TRUE(dos::settingsHandedDown());
    const dos::Settings s = dos::loadSettings();
    EXPECT_EQ(s.drives[2], root_ / "frozen");
    // This is the default kept in the frozen copy. The file's 4.00.950 would appear here if the
    // sources were merged.
    EXPECT_EQ(s.dosVersion, "4.10.2222");
    EXPECT_EQ(s.workFolders, std::vector<std::filesystem::path>{root_});
    // A copy cut off after the field name must throw. Falling back to the file or the overrides
    // would quietly give a child other drives than its parent has.
    env_.set("ZENTIS_SETTINGS", "FORMAT:1:1;DRIVE_C:");
    EXPECT_THROW(dos::loadSettings(), dos::SettingsError);
}

}  // namespace
