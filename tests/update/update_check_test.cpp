// The update check on DIR.TXT fixtures: what the listing yields, which screen follows, and the
// close that leads back to the main menu. The listing command is acted out by writing DIR.TXT.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "core/main_menu.h"
#include "dos/dat_set.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"
#include "update/listing.h"
#include "update/update.h"

namespace zentis {
namespace {

using testing::Harness;
using testing::TempFolder;
using testing::textAt;

constexpr const char* kListingCommand =
    "wget -nv -O dir.txt ftp://dat.example.net:21/pub/datfiles/english/";

struct Check {
    TempFolder folder;
    Harness harness;
    Check() { harness.settings.datHost = "dat.example.net:21"; }
    RunState& state() { return harness.app.state; }
    const ScreenModel& screen() { return harness.console.screen(); }
    // Runs the check with DIR.TXT written by the listing command (none when `listing` is empty),
    // up to the first wait for a key that the script does not answer.
    void run(const std::optional<std::string>& listing, std::initializer_list<Key> keys = {}) {
        harness.commands.on(kListingCommand, [this, listing] {
            if (listing) {
                folder.write("dir.txt", *listing);
            }
        });
        harness.backend.pushKeys(keys);
        harness.app.recoveryInstalled = true;
        harness.run(Step{checkDatUpdate});
    }
    bool noNewDatScreen() { return textAt(screen(), 10, 28, 25) == "NO NEW DAT FILE AVAILABLE"; }
    bool unreachableScreen() {
        return textAt(screen(), 10, 25, 31) == "FTP SERVER COULD NOT BE REACHED";
    }
    // The download was entered: it fetches the archive of this number.
    bool fetched(const std::string& number) {
        const auto& lines = harness.commands.lines();
        const std::string fetch =
            "wget ftp://dat.example.net:21/pub/datfiles/english/dat-" + number + ".zip";
        return std::find(lines.begin(), lines.end(), fetch) != lines.end();
    }
};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

TEST(UpdateCheck, WhatTheListingYields) {
    struct Case {
        const char* what;
        std::optional<std::string> listing;
        std::string lastBefore, candidateBefore;
        std::string candidateAfter;
        bool download;  // the archive of candidateAfter is fetched
    };
    const std::string html =
        "<pre>\r\n  2026 Dec 23 13:50  File  <a "
        "href=\"ftp://dat.example.net:21/pub/datfiles/english/dat-4711.zip\">dat-4711.zip</a>  "
        "(2 bytes)\r\n</pre>\r\n";
    const Case cases[] = {
        {"name without a line end", "dat-4711.zip", "", "", "", false},
        {"name with a line end", "dat-4711.zip\r\n", "", "", "4711", true},
        // The highest number counts, wherever the listing names it.
        {"higher then lower number", "dat-4712.zip\r\ndat-4711.zip\r\n", "4700", "", "4712", true},
        {"lower then higher number", "dat-4711.zip\r\ndat-4712.zip\r\n", "4700", "", "4712", true},
        // A server that offers an older set than the one installed has nothing new.
        {"only lower numbers", "dat-4698.zip\r\ndat-4699.zip\r\n", "4700", "", "4699", false},
        {"upper-case name", "DAT-4711.ZIP\r\n", "4700", "", "", false},
        {"a damaged record names no set", "dat-0002.zip\r\n", "garbage", "", "0002", true},
        {"letters in the number", "dat-47a1.zip\r\n", "4700", "", "47a1", true},
        {"letters below the installed letters", "dat-47a1.zip\r\n", "47B0", "", "47a1", false},
        {"13-character file", "dat-4711.zipX", "4700", "", "4711", true},
        {"10-character text", "dat-47.zip\r", "4700", "", "", false},
        {"name inside other text", "xxdat-0815.zipyy\r\n", "0800", "", "0815", true},
        {"index written by the fetcher", html, "4700", "", "4711", true},
        {"equal to the last set", "dat-4711.zip\r\n", "4711", "", "4711", false},
        {"empty DIR.TXT keeps the number", "", "4711", "4800", "4800", false},
        {"no DIR.TXT keeps the number", std::nullopt, "4711", "4800", "4800", false},
        {"empty file, nothing obtained yet", "", "", "", "", false},
        // A second check of the run: a listing without names compares the number found before.
        {"second check, unchanged", "no archive here\r\n", "4711", "4711", "4711", false},
        {"second check, download failed", "no archive here\r\n", "4700", "4711", "4711", true},
        // Nothing found in this run but a set in OLDZIP$: there is no number to fetch.
        {"no number yet, set recorded", "no archive here\r\n", "4711", "", "", false},
        // Characters that could change a command line are no number; the scan goes on.
        {"command characters", "dat-4711.zip\r\ndat-4|12.zip\r\ndat-%P%.zip\r\n", "4700", "",
         "4711", true},
        {"path characters", "dat-..\\..zip\r\ndat-4711.zip\r\ndat-a/b .zip\r\n", "4700", "", "4711",
         true},
        {"high bytes", "dat-47\xe9\x31.zip\r\n", "4700", "", "", false},
        // A folder of many archives: the server's HTML listing runs far past 32 KB.
        {"long listing", repeat(' ', 32756) + "dat-4711.zip" + "\n", "4700", "", "4711", true},
        {"a million lines", repeat('\n', 1000000) + "dat-4712.zip\n", "4700", "", "4712", true},
        {"text ends at character 26",
         "dat-4711.zip\r\n\x1a"
         "dat-4712.zip\r\n",
         "4700", "", "4711", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Check check;
        check.state().lastDatNumber = c.lastBefore;
        check.state().candidateDatNumber = c.candidateBefore;
        check.run(c.listing);
        ASSERT_FALSE(check.harness.commands.lines().empty());
        EXPECT_EQ(check.harness.commands.lines()[0], kListingCommand);
        EXPECT_EQ(check.state().candidateDatNumber, c.candidateAfter);
        // A DIR.TXT that cannot be read is a failure of the fetch, never "no news".
        const bool readFailed = !c.listing || c.listing->empty();
        EXPECT_EQ(check.fetched(c.candidateAfter), c.download);
        EXPECT_EQ(check.unreachableScreen(), readFailed);
        EXPECT_EQ(check.noNewDatScreen(), !c.download && !readFailed);
        EXPECT_EQ(check.state().lastDatNumber, c.lastBefore);
    }
}

TEST(UpdateCheck, Screens) {
    Check check;
    ScreenModel heading;
    check.harness.commands.on(kListingCommand, [&] {
        heading = check.screen();
        check.folder.write("dir.txt", "no archive here\r\n");
    });
    check.harness.app.recoveryInstalled = true;
    check.harness.run(Step{checkDatUpdate});
    EXPECT_TRUE(testing::screenMatches(heading, "update/screens/check_heading.txt"));
    EXPECT_EQ(heading.cursor(), (Cursor{2, 1}));
    EXPECT_EQ(heading.current(), (Pair{15, 0}));
    EXPECT_TRUE(testing::screenMatches(check.screen(), "update/screens/no_new_dat.txt"));
}

// A listing that could not be fetched says so, with the fetcher's last words below it; they stay
// on the screen until a key is pressed, and WGET.LOG goes with DIR.TXT afterwards.
TEST(UpdateCheck, AServerThatCannotBeReachedIsNoNews) {
    Check check;
    check.harness.commands.on(kListingCommand, [&] {
        check.folder.write("WGET.LOG",
                           "wget: unable to resolve host address 'dat.example.net'\r\n"
                           "\x1b[2J" +
                               std::string(100, 'x') + "\r\n");
    });
    check.harness.commands.on("ERASE WGET.LOG",
                              [&] { std::filesystem::remove(check.folder.path() / "WGET.LOG"); });
    check.harness.app.recoveryInstalled = true;
    check.harness.run(Step{checkDatUpdate});
    EXPECT_TRUE(testing::screenMatches(check.screen(), "update/screens/server_unreachable.txt"));
    EXPECT_FALSE(check.fetched("4711"));

    Check after;
    after.folder.write("WGET.LOG", "wget: connection refused\r\n");
    after.harness.commands.on("ERASE WGET.LOG",
                              [&] { std::filesystem::remove(after.folder.path() / "WGET.LOG"); });
    after.harness.app.menu.update = {[](App&) { return Step{nullptr}; }};
    after.run(std::nullopt, {Key("x")});
    EXPECT_EQ(after.harness.commands.lines().back(), "ERASE WGET.LOG");
    EXPECT_FALSE(after.folder.exists("WGET.LOG"));
}

// A server that answered but refused the listing is named for that, and the fetcher's conclusion
// (its last line) stays inside the frame however much it printed before.
TEST(UpdateCheck, AListingRefusedByTheServerOrTheLimitIsNamedForIt) {
    struct Case {
        const char* last;     // the fetcher's last line
        const char* heading;  // at row 10
        int column;
    };
    const Case cases[] = {
        {"wget: the file is larger than DAT_SIZE_LIMIT (1024 bytes); the transfer was stopped and "
         "nothing was stored",
         "FTP LISTING COULD NOT BE READ", 26},
        {"wget: the fetch failed: the server answered with an error (a missing file, say)",
         "FTP LISTING COULD NOT BE READ", 26},
        {"wget: the fetch failed: the network failed (no answer, a stall, or the connection broke)",
         "FTP SERVER COULD NOT BE REACHED", 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        Check check;
        std::string log;
        for (int i = 1; i <= 9; ++i) {
            log += "Connecting to dat.example.net:21... line " + std::to_string(i) + "\r\n";
        }
        check.harness.commands.on(kListingCommand,
                                  [&] { check.folder.write("WGET.LOG", log + c.last + "\r\n"); });
        check.harness.app.recoveryInstalled = true;
        check.harness.run(Step{checkDatUpdate});
        EXPECT_EQ(textAt(check.screen(), 10, c.column, std::strlen(c.heading)), c.heading);
        EXPECT_EQ(textAt(check.screen(), 14, 5, 53),
                  "The listing was not received from dat.example.net:21.");
        std::string shown;
        for (int row = 15; row <= 21; ++row) {
            shown += textAt(check.screen(), row, 5, 72) + "\n";
        }
        const std::string last = c.last;
        EXPECT_NE(shown.find(last.substr(0, 60)), std::string::npos) << shown;
    }
}

// Any key ends the wait and is discarded; the screen goes black, DIR.TXT is erased through the
// interpreter and the main menu is drawn afresh.
TEST(UpdateCheck, FinishLeadsBackToTheMenu) {
    for (Key key : {Key("E"), keys::kUp, keys::kEsc, Key("u")}) {
        Check check;
        check.folder.write("dir.txt", "no archive\r\n");
        check.harness.app.menu.update = {[](App&) { return Step{nullptr}; }};
        check.run(std::nullopt, {key});
        EXPECT_EQ(check.harness.commands.lines().back(), "ERASE DIR.TXT");
        EXPECT_EQ(textAt(check.screen(), 5, 20, 38), "Press a letter key to select from menu");
        EXPECT_EQ(check.harness.backend.pendingKeys(), 0u);
        // The key went to the wait, not to the menu (E would have ended the program).
        EXPECT_FALSE(check.harness.run(Step{showMainMenu}));
    }
}

// ERASE DIR.TXT runs in black on black, after the wait.
TEST(UpdateCheck, EraseRunsInBlackAfterTheKey) {
    Check check;
    Pair during{};
    size_t keysLeft = 99;
    check.harness.commands.on("ERASE DIR.TXT", [&] {
        during = check.screen().current();
        keysLeft = check.harness.backend.pendingKeys();
    });
    check.run("nothing\r\n", {"x"});
    EXPECT_EQ(during, (Pair{0, 0}));
    EXPECT_EQ(keysLeft, 0u);
    EXPECT_GE(check.harness.backend.tickWaits(), 6);
}

// A second copy of the program in the same folder, pressing U while the first one updates: it is
// told so, runs nothing, and leaves the first one's listing and files alone. Once the first has
// ended, U works.
TEST(UpdateCheck, ASecondCopyIsToldThatAnUpdateIsRunning) {
    Check check;
    check.folder.write("dir.txt", "the first copy's listing\r\n");
    dos::datset::Update first;
    std::string error;
    bool busy = false;
    ASSERT_TRUE(first.begin(check.folder.path(), error, busy)) << error;
    check.run("dat-4711.zip\r\n");
    EXPECT_EQ(textAt(check.screen(), 10, 25, 31), "A DAT UPDATE IS ALREADY RUNNING");
    EXPECT_EQ(textAt(check.screen(), 14, 5, 69),
              "Another copy of the program is updating the DAT files of this folder.");
    EXPECT_TRUE(check.harness.commands.lines().empty());
    EXPECT_EQ(textAt(check.screen(), 12, 28, 23), " PRESS ANY KEY FOR MENU");
    check.harness.backend.pushKeys({"x"});
    check.harness.run(Step{checkDatUpdate});
    EXPECT_TRUE(check.harness.commands.lines().empty());
    EXPECT_EQ(check.folder.read("dir.txt"), "the first copy's listing\r\n");

    first.end();
    Check later;
    later.state().lastDatNumber = "4711";
    later.run("dat-4711.zip\r\n");
    EXPECT_TRUE(later.noNewDatScreen());
}

}  // namespace
}  // namespace zentis
