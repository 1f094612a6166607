// The log viewer: pages of 23 lines over reports of every length, the keys that scroll and those
// that do not, the offset on the status line, the recovery route for a missing or empty report,
// and reports holding bytes that must not reach the terminal as anything but text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "tests/scan/scan_screens.h"
#include "tests/support/temp_folder.h"

namespace zentis {
namespace {

using testing::ScanScreens;
using testing::textAt;

// A report of lines "line 1" ... "line N", the last one with or without its line end.
std::string numberedLines(int count, bool lastEnded = true) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "line " + std::to_string(i);
        if (i < count || lastEnded) {
            text += "\r\n";
        }
    }
    return text;
}

struct Viewer : ScanScreens {
    explicit Viewer(const std::string& report) { folder.write("SCANPM.LOG", report); }
    // The file line shown on each row 1 to 23 ("" for a blank row).
    std::vector<std::string> page() const {
        std::vector<std::string> rows;
        for (int row = 1; row <= 23; ++row) {
            rows.push_back(testing::rowTrimmed(screen(), row));
        }
        return rows;
    }
    std::string offset() const { return textAt(screen(), 25, 43, 6); }
};

std::vector<std::string> expectedPage(int first, int count) {
    std::vector<std::string> rows;
    for (int i = 0; i < 23; ++i) {
        rows.push_back(first + i <= count ? "line " + std::to_string(first + i) : "");
    }
    return rows;
}

TEST(LogViewer, PagesOverReportsOfEveryLength) {
    struct Case {
        int lines;
        bool lastEnded;
        std::vector<Key> keys;
        int firstShown;
        const char* offset;
    };
    const Key down = keys::kDown, up = keys::kUp;
    const Case cases[] = {
        {1, true, {}, 1, " 0    "},
        {1, false, {down, up}, 1, " 0    "},
        {12, true, {down, down}, 1, " 0    "},
        {23, true, {down}, 1, " 0    "},
        {24, true, {down}, 2, " 1    "},
        {24, true, {down, down, down}, 2, " 1    "},
        {24, true, {down, up}, 1, " 0    "},
        {24, false, {down, up, up}, 1, " 0    "},
        {100, true, {"P", "P", "P", "H"}, 3, " 2    "},
        {100, true, {"p", "h", keys::kEnter, keys::kLeft, keys::kRight, "P"}, 2, " 1    "},
        {30, false, std::vector<Key>(20, down), 8, " 7    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lines << " lines, " << c.keys.size() << " keys");
        Viewer v(numberedLines(c.lines, c.lastEnded));
        for (const Key& key : c.keys) {
            v.harness.backend.pushKey(key);
        }
        v.run(Step{showScanLog});
        EXPECT_EQ(v.page(), expectedPage(c.firstShown, c.lines));
        EXPECT_EQ(v.offset(), c.offset);
        EXPECT_FALSE(v.atMainMenu());
    }
}

TEST(LogViewer, KeysThatDoNotScrollDrawNothing) {
    struct Case {
        int lines;
        std::vector<Key> keys;
    };
    const Case cases[] = {
        {1, {keys::kDown, keys::kUp, "P", "H"}},
        {23, {keys::kDown, "P"}},
        {24, {keys::kUp, "H", "p", "h", keys::kEnter, keys::kLeft, keys::kRight, keys::kPgDn, "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Viewer opened(numberedLines(c.lines));
        opened.run(Step{showScanLog});
        Viewer pressed(numberedLines(c.lines));
        for (const Key& key : c.keys) {
            pressed.harness.backend.pushKey(key);
        }
        pressed.run(Step{showScanLog});
        EXPECT_EQ(pressed.version(), opened.version());
    }
}

TEST(LogViewer, WholeScreenAtOffsetNineAfterTen) {
    // Down ten times, then up: the shorter number leaves no digit of " 10 " behind.
    Viewer v(numberedLines(40));
    for (int i = 0; i < 10; ++i) {
        v.harness.backend.pushKey(keys::kDown);
    }
    v.harness.backend.pushKey(keys::kUp);
    v.run(Step{showScanLog});
    EXPECT_EQ(v.offset(), " 9    ");
    EXPECT_TRUE(testing::screenMatches(v.screen(), "scan/screens/log_offset_9.txt"));
}

TEST(LogViewer, LastPageEndsWithTheLastLine) {
    for (bool ended : {true, false}) {
        Viewer v(numberedLines(57, ended));
        for (int i = 0; i < 40; ++i) {
            v.harness.backend.pushKey(keys::kDown);
        }
        v.run(Step{showScanLog});
        EXPECT_EQ(testing::rowTrimmed(v.screen(), 23), "line 57");
        EXPECT_EQ(v.offset(), " 34   ");
    }
}

TEST(LogViewer, EscLeavesAndTheNextVisitStartsAfresh) {
    Viewer v(numberedLines(30));
    v.harness.commands.on("SCANPM C:\\ /VID /REPORT=SCANPM.LOG /SUB",
                          [&] { v.folder.write("SCANPM.LOG", numberedLines(31)); });
    v.run(Step{showScanLog}, {keys::kDown, keys::kDown, keys::kEsc});
    EXPECT_TRUE(v.atMainMenu());
    // Another scan, then the viewer again: offset 0, and the new report counted afresh.
    v.run(Step{showMainMenu}, {"s", "v"});
    EXPECT_EQ(v.page(), expectedPage(1, 31));
    EXPECT_EQ(v.offset(), " 0    ");
}

TEST(LogViewer, MissingOrEmptyReportTakesTheRecoveryRoute) {
    const std::optional<std::string> reports[] = {std::nullopt, "", "\x1a",
                                                  "\x1a"
                                                  "after the mark\r\n"};
    for (const auto& report : reports) {
        SCOPED_TRACE(report ? ::testing::PrintToString(*report) : std::string("missing"));
        ScanScreens s;
        if (report) {
            s.folder.write("SCANPM.LOG", *report);
        }
        s.run(Step{showScanLog});
        EXPECT_TRUE(s.atMainMenu());
        EXPECT_EQ(s.state().scanPath, "C:\\");
    }
    // A named pipe in the report's place is no file: the viewer does not wait on it.
    ScanScreens pipe;
    ASSERT_EQ(::mkfifo((pipe.folder.path() / "SCANPM.LOG").c_str(), 0644), 0);
    pipe.run(Step{showScanLog});
    EXPECT_TRUE(pipe.atMainMenu());
    // A single empty line is a line.
    Viewer one("\r\n");
    one.run(Step{showScanLog});
    EXPECT_FALSE(one.atMainMenu());
    EXPECT_EQ(one.offset(), " 0    ");
}

// A keyboard that runs a change to the report before each of its keys arrives, as if another
// program wrote the file meanwhile.
class ChangingReport : public HeadlessBackend {
  public:
    std::deque<std::function<void()>> beforeKey;
    Key readKey(int timeoutMs) override {
        if (!beforeKey.empty()) {
            beforeKey.front()();
            beforeKey.pop_front();
        }
        return HeadlessBackend::readKey(timeoutMs);
    }
};

struct ChangingViewer {
    testing::TempFolder folder;
    ChangingReport backend;
    Console console{backend};
    testing::ScriptedCommands commands;
    dos::Settings settings;
    App app{console, commands, settings};
    // Opens the viewer on `report`; before each down key the report becomes the next text.
    void run(const std::string& report, const std::vector<std::string>& texts) {
        folder.write("SCANPM.LOG", report);
        for (const std::string& text : texts) {
            backend.beforeKey.push_back([this, text] {
                if (text.empty()) {
                    std::filesystem::remove(folder.path() / "SCANPM.LOG");
                } else {
                    folder.write("SCANPM.LOG", text);
                }
            });
            backend.pushKey(keys::kDown);
        }
        app.recoveryInstalled = true;
        try {
            runScreens(app, Step{showScanLog});
        } catch (const ScriptExhausted&) {
        }
    }
};

// No line index and no page cache: each page shows what the file holds when it is drawn, and a
// report that has gone meanwhile takes the recovery route.
TEST(LogViewer, EveryPageIsReadFromTheFileAgain) {
    std::string other;
    for (int i = 1; i <= 30; ++i) {
        other += "other " + std::to_string(i) + "\r\n";
    }
    ChangingViewer changed;
    changed.run(numberedLines(30), {other});
    EXPECT_EQ(testing::rowTrimmed(changed.console.screen(), 1), "other 2");
    EXPECT_EQ(testing::rowTrimmed(changed.console.screen(), 23), "other 24");

    ChangingViewer shorter;
    shorter.run(numberedLines(30), {other, numberedLines(5)});
    EXPECT_EQ(testing::rowTrimmed(shorter.console.screen(), 1), "line 3");
    EXPECT_EQ(testing::rowTrimmed(shorter.console.screen(), 3), "line 5");
    EXPECT_EQ(testing::rowTrimmed(shorter.console.screen(), 4), "");
    EXPECT_EQ(textAt(shorter.console.screen(), 25, 43, 4), " 2  ");

    ChangingViewer gone;
    gone.run(numberedLines(30), {""});
    EXPECT_EQ(textAt(gone.console.screen(), 5, 20, 38), "Press a letter key to select from menu");
}

// What a line of the report becomes on its row: code page 437 cells.
TEST(LogViewer, HostileBytesAreShownAsText) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string cells;  // code page 437
    };
    const std::string wide(100, 'w');
    const Case cases[] = {
        {"plain", "C:\\EICAR.COM  Found", "C:\\EICAR.COM  Found"},
        {"escape sequences", "\x1b[2J\x1b[31mred\x1b]0;title\x07",
         "\x1b[2J\x1b[31mred\x1b]0;title\x07"},
        {"nul and controls", std::string("a\0b\x08\x0c\x7f", 6),
         std::string("a\0b\x08\x0c\x7f", 6)},
        {"bare carriage return", "over\rwrite", "over\rwrite"},
        {"tabs", "a\tb\t\tc", "a       b               c"},
        {"utf-8 with code page 437 forms", "caf\xc3\xa9 \xe2\x95\x94\xe2\x95\x90 \xc2\xb0",
         "caf\x82 \xc9\xcd \xf8"},
        {"utf-8 without one", "\xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad", "? ? ?"},
        {"invalid utf-8", "\xff\xfe \xc3 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82",
         "\xff\xfe \xc3 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82"},
        {"eighty columns", std::string(80, 'e'), std::string(80, 'e')},
        {"wider than the screen", wide, std::string(79, 'w') + "\xaf"},
        {"tabs past the edge", std::string(20, '\t') + "x", std::string(79, ' ') + "\xaf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logLineCells(c.bytes), c.cells);
    }

    // On the screen: one row per line, row 24 never reached, the status line untouched.
    std::string report;
    for (const Case& c : cases) {
        report += c.bytes + "\r\n";
    }
    report += std::string(100000, '\x1b') + "\r\n" + std::string(5000, '\t') + "\r\n";
    for (int i = 0; i < 20; ++i) {
        report += std::string(300, '\xc9') + "\n";
    }
    Viewer v(report);
    for (int i = 0; i < 15; ++i) {
        v.harness.backend.pushKey(keys::kDown);
    }
    v.run(Step{showScanLog});
    Viewer opened(report);
    opened.run(Step{showScanLog});
    for (int row = 1; row <= 11; ++row) {
        EXPECT_EQ(opened.screen().rowText(row),
                  (cases[row - 1].cells + std::string(80, ' ')).substr(0, 80))
            << "row " << row;
    }
    for (const Viewer* viewer : {&opened, &v}) {
        EXPECT_EQ(testing::rowTrimmed(viewer->screen(), 24), "");
        EXPECT_EQ(textAt(viewer->screen(), 25, 1, 42),
                  "   SCANPM.LOG            Arrow keys scroll");
        EXPECT_EQ(textAt(viewer->screen(), 25, 56, 15), "Esc key to exit");
    }
    EXPECT_EQ(v.offset(), " 10   ");
    EXPECT_EQ(v.screen().rowText(23), std::string(79, '\xc9') + "\xaf");
}

}  // namespace
}  // namespace zentis
