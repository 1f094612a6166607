// The scanner's command line and its extension list, without running a scan.
#include <gtest/gtest.h>

#include "tools/scanpm/command_line.h"
#include "tools/scanpm/scan_run.h"
#include "tools/scanpm/signatures.h"

namespace scanpm {
namespace {

Options parsed(const std::vector<std::string>& args) {
    auto r = parseCommandLine(args);
    if (auto* e = std::get_if<UsageError>(&r)) {
        ADD_FAILURE() << e->message;
        return {};
    }
    return std::get<Options>(r);
}

std::string refused(const std::vector<std::string>& args) {
    auto r = parseCommandLine(args);
    if (auto* e = std::get_if<UsageError>(&r)) {
        return e->message;
    }
    ADD_FAILURE() << "accepted";
    return {};
}

TEST(ScanpmCommandLine, EverySwitchInAnyCaseAndOrder) {
    const Options o = parsed({"/vid", "/Report=Scan.Log", "C:\\", "/SUB", "/all", "/Unzip",
                              "/ANALYZE", "/clean", "/DEL", "/rptall", "/RPTCOR", "/rpterr",
                              "/Append", "/allole", "/NoMem", "/move", "C:\\INFECTED"});
    EXPECT_EQ(o.path, "C:\\");
    EXPECT_TRUE(o.sub && o.all && o.unzip && o.analyze && o.clean && o.del && o.rptAll &&
                o.rptCor && o.rptErr && o.append && o.allOle && o.vid && o.noMem);
    EXPECT_EQ(o.move, "C:\\INFECTED");
    EXPECT_EQ(o.report, "Scan.Log");  // the name keeps its spelling
    EXPECT_FALSE(o.extList);

    const Options none = parsed({"C:"});
    EXPECT_FALSE(none.sub || none.all || none.unzip || none.vid || none.move || none.report);
}

TEST(ScanpmCommandLine, SwitchesRunTogether) {
    const Options o = parsed({"C:\\DATA", "/SUB/ALL/REPORT=A/B.LOG"});
    EXPECT_TRUE(o.sub);
    EXPECT_TRUE(o.all);
    EXPECT_EQ(o.report, "A/B.LOG");
}

TEST(ScanpmCommandLine, PathWithSpacesAndSymbolsIsOneArgument) {
    EXPECT_EQ(parsed({"C:\\MY DOCS\\a>b|%x%", "/SUB"}).path, "C:\\MY DOCS\\a>b|%x%");
}

TEST(ScanpmCommandLine, RefusedLines) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"C:\\", "/FOO"}, "Unknown switch: /FOO"},
        {{"C:\\", "/SUBX"}, "Unknown switch: /SUBX"},
        {{"C:\\", "/"}, "Unknown switch"},
        {{"/SUB", "/VID"}, "No drive or path"},
        {{}, "No drive or path"},
        {{"", "/VID", "/REPORT=SCANPM.LOG"}, "empty"},
        {{"C:\\", "D:\\"}, "Too many paths"},
        {{"C:\\", "/MOVE"}, "/MOVE needs the folder"},
        {{"C:\\", "/MOVE", "/SUB"}, "/MOVE needs the folder"},
        {{"C:\\", "/REPORT="}, "/REPORT= needs"},
        {{"C:\\", "/x\x1b[2J"}, "Unknown switch: /x?[2J"},  // no escape reaches the screen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_NE(refused(c.args).find(c.says), std::string::npos) << refused(c.args);
    }
}

// A load test takes its folder and a report, and nothing that belongs to a scan.
TEST(ScanpmCommandLine, LoadTestTakesOnlyAReport) {
    const Options o = parsed({"/loadtest=DATNEW.$$$", "/Report=DATTEST.TXT"});
    EXPECT_EQ(o.loadTest, "DATNEW.$$$");
    EXPECT_EQ(o.report, "DATTEST.TXT");
    EXPECT_EQ(parsed({"/LOADTEST=A/B/REPORT=R.TXT"}).loadTest, "A/B/REPORT=R.TXT");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"/LOADTEST=DATNEW.$$$", "/SUB"},
             {"C:\\", "/LOADTEST=DATNEW.$$$"},
             {"/EXTLIST", "/LOADTEST=DATNEW.$$$", "/REPORT=R.TXT"},
         }) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto r = parseCommandLine(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(r));
        const auto& e = std::get<UsageError>(r);
        EXPECT_NE(e.message.find("/LOADTEST takes no other switch"), std::string::npos)
            << e.message;
        EXPECT_TRUE(e.loadTest);
    }
    EXPECT_NE(refused({"/LOADTEST="}).find("needs the folder"), std::string::npos);
    EXPECT_NE(refused({"/LOADTEST"}).find("needs the folder"), std::string::npos);
}

TEST(ScanpmCommandLine, ExtensionListNeedsNoPath) {
    EXPECT_TRUE(parsed({"/NOMEM", "/EXTLIST"}).extList);
    EXPECT_TRUE(parsed({"/extlist"}).extList);
}

TEST(ScanpmExtensionList, FitsTheRowsTheViewKeeps) {
    const auto lines = extensionListLines();
    ASSERT_LE(lines.size(), 17u);
    ASSERT_GE(lines.size(), 4u);
    std::string list;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 80u) << i;
        if (i >= 3) {
            list += " " + lines[i] + " ";
        }
    }
    // Every extension of the list is shown on rows 4 to 17, and only there.
    for (auto ext : defaultExtensions()) {
        EXPECT_NE(list.find(" " + std::string(ext) + " "), std::string::npos) << ext;
    }
    EXPECT_TRUE(hasDefaultExtension("VIRUS.exe"));
    EXPECT_TRUE(hasDefaultExtension("A.B.DOC"));
    EXPECT_FALSE(hasDefaultExtension("README"));
    EXPECT_FALSE(hasDefaultExtension("NOTES.TXT"));
    EXPECT_FALSE(hasDefaultExtension("TRAILING."));
}

TEST(ScanpmDatFormat, TheContentNamesTheFormat) {
    struct Case {
        std::string content;
        std::optional<std::string> format;
    };
    const std::string md5 = "44d88612fea8a8f36de82e1278abb02f";
    const std::string sha1 = "3395856ce81f2b7382dee72602f798b642f14140";
    const Case cases[] = {
        {"Eicar:0:0:58354f21\n", ".ndb"},
        {"# comment\r\n\r\nEicar:0:*:58354f21\r\n", ".ndb"},
        {md5 + ":68:Eicar\n", ".hdb"},
        {md5 + ":*:Eicar\n", ".hdb"},
        {sha1 + ":68:Eicar\n", ".hsb"},
        {"68:" + md5 + ":Eicar\n", ".mdb"},
        {"Sig.Name;Engine:51-255,Target:1;0&1;41414141;42424242\n", ".ldb"},
        {"Old.Style=58354f21\n", ".db"},
        {"rule demo { condition: true }\n", ".yar"},
        // YARA's comments, before the first rule, and the engine's own.
        {"// demo rules\n\nrule demo { condition: true }\n", ".yar"},
        {"/* demo\n   rules */\nimport \"pe\"\n", ".yar"},
        {"  /* one */ /* two */ rule demo {\n", ".yar"},
        {"/* a comment */\n# another\nEicar:0:0:58354f21\n", ".ndb"},
        {"/* never closed\nrule demo { condition: true }\n", std::nullopt},
        {"// " + std::string(100000, 'c') + "\n" + md5 + ":68:Eicar", ".hdb"},
        {"ClamBC\x01", ".cbc"},
        {"ClamAV-VDB:10 Dec 2024", ".cld"},
        {"", std::nullopt},
        {"# only a comment\n", std::nullopt},
        {"definitions", std::nullopt},
        {std::string("MZ\0\0binary", 10), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(detectDatFormat(c.content), c.format);
    }
}

// File names go to the screen and the report: no byte of one may act on the terminal or make it
// show the name in another order.
TEST(ScanpmScreenText, ControlsNeverReachTheTerminal) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"C:\\A.COM", "C:\\A.COM"},
        {"\x1b[2J\x07\x7f\r\n", "?[2J????"},
        {"\xc2\x9b"
         "2J\xc2\x80\xc2\x9fX",
         "?2J??X"},  // C1 controls in UTF-8
        {"A\x9b"
         "2JB.COM",
         "A?2JB.COM"},  // CSI as a raw byte, for 8-bit terminals
        {"\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // Not UTF-8: stray, cut, overlong, surrogate, past U+10FFFF.
        {"\xff\xc2", "??"},
        {"A\xe2\x82", "A??"},
        {"\xc0\xaf\xe0\x80\xaf", "?????"},
        {"\xed\xa0\x80", "???"},
        {"\xf4\x90\x80\x80", "????"},
        // The bidirectional controls: U+202E makes "MOC.EXE" read as "EXE.COM".
        {"X\xe2\x80\xaeMOC.EXE", "X?MOC.EXE"},
        {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9", "??????"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable(c.in), c.out) << c.in;
        EXPECT_EQ(printable(c.out), c.out) << "made safe once is safe";
    }
}

// Lines are cut by columns at character boundaries: a long name of two-byte characters is cut
// between two of them, and the cut keeps as many columns as asked for.
TEST(ScanpmScreenText, CutsFallOnCharacterBoundaries) {
    std::string name;
    for (int i = 0; i < 70; ++i) {
        name += "\xc3\x85";  // Å
    }
    name += "X.COM";
    EXPECT_EQ(columns(name), 75u);
    const std::string tail = lastColumns(name, 64);
    EXPECT_EQ(columns(tail), 64u);
    EXPECT_EQ(printable(tail), tail);
    EXPECT_TRUE(tail.ends_with("\xc3\x85X.COM"));
    const std::string head = firstColumns(name, 9);
    EXPECT_EQ(head, name.substr(0, 18));
    // Wide characters take two columns and are never split.
    EXPECT_EQ(columns("\xe6\x96\x87\xe6\x9b\xb8"), 4u);
    EXPECT_EQ(firstColumns("\xe6\x96\x87\xe6\x9b\xb8", 3), "\xe6\x96\x87");
    EXPECT_EQ(lastColumns("\xe6\x96\x87\xe6\x9b\xb8", 3), "\xe6\x9b\xb8");
}

}  // namespace
}  // namespace scanpm
