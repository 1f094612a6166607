// The built scanner on a small fixture tree: drive C: is a temporary folder holding the working
// folder C:\ZENTIS (the scanner and the default DAT set) and a tree of clean and infected files.
// The test files are made at run time from the well-known strings their signatures match.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/tools/scanpm/samples.h"
#include "tests/tools/scanpm/scanpm_process.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/dat_set.h"
#include "host/fd.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/zip_writer.h"

extern char** environ;

namespace {

using namespace scanpmtest;  // the samples and the child process

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;
using zentis::testing::waitUntil;
using namespace std::chrono_literals;

using scanpmtest::Outcome;

// How many of the open files of process `pid` and of its children are `file` (a load test
// loads in a child of its own).
int handlesOn(pid_t pid, const fs::path& file) {
    std::error_code ec;
    int handles = 0;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        handles += fs::read_symlink(e.path(), ec) == file;
    }
    std::istringstream children(readWholeFile("/proc/" + std::to_string(pid) + "/task/" +
                                              std::to_string(pid) + "/children"));
    for (pid_t child = 0; children >> child;) {
        handles += handlesOn(child, file);
    }
    return handles;
}

class Scanner : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.path();
        fs::permissions(root_, fs::perms(0755));
        work_ = root_ / "ZENTIS";
        scanpmtest::installScanner(work_);
        write("ZENTIS/ZENTIS.INI", "DRIVE_C=..\nENGINE=local\n");
        write("TREE/EICAR.COM", kEicar);
        write("TREE/NOTES.TXT", kEicar);
        write("TREE/CLEAN.EXE", std::string(4096, 'x'));
        write("TREE/SUB/STONED.EXE", "MZ" + std::string(100, '\0') + kStoned);
        write("TREE/SUB/ARCH.ZIP", zentis::testing::zipBytes({{"INNER.COM", kEicar}}));
        write("TREE/MY DOCS/LETTER.XYZ", kOle2Magic + std::string(600, '\0') + kConcept);
        write("TREE/MY DOCS/README.DOC", "Dear reader,\r\n");
    }

    fs::path write(const std::string& rel, const std::string& bytes) {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string report(const std::string& name = "SCANPM.LOG") {
        return readWholeFile(work_ / name);
    }

    // Starts the scanner in the working folder with stdout and stderr on one pipe.
    pid_t start(const std::vector<std::string>& args, int& readEnd,
                const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> unset = {"ZENTIS_HOME"};
        for (char c = 'A'; c <= 'Z'; ++c) {
            unset.push_back(std::string("ZENTIS_DRIVE_") + c);
        }
        return scanpmtest::startScanpm(work_, args, readEnd, prefix, unset);
    }
    static int finish(pid_t pid) { return scanpmtest::finish(pid); }
    static std::string drain(int fd) { return scanpmtest::drain(fd); }
    Outcome scan(const std::vector<std::string>& args,
                 const std::vector<std::string>& prefix = {}) {
        int fd = -1;
        const pid_t pid = start(args, fd, prefix);
        Outcome r;
        r.out = drain(fd);
        r.status = finish(pid);
        return r;
    }

    // The findings of a report or screen: "PATH  Infected: NAME" lines, the names dropped.
    static std::set<std::string> infected(const std::string& text) {
        std::set<std::string> out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            std::string line = text.substr(start, end - start);
            start = end + 1;
            const size_t at = line.find("  Infected");
            if (at != std::string::npos && at > 0) {  // not the summary's count
                out.insert(line.substr(0, at));
            }
        }
        return out;
    }

    zentis::testing::TempDir dir_{"scanpmtest"};
    fs::path root_;
    fs::path work_;
};

TEST_F(Scanner, EachSwitchChoosesTheFilesScanned) {
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> found;
    };
    const std::string eicar = "C:\\TREE\\EICAR.COM", notes = "C:\\TREE\\NOTES.TXT",
                      stoned = "C:\\TREE\\SUB\\STONED.EXE", zip = "C:\\TREE\\SUB\\ARCH.ZIP",
                      ole = "C:\\TREE\\MY DOCS\\LETTER.XYZ";
    const Case cases[] = {
        {{"C:\\TREE"}, {eicar}},
        {{"C:\\TREE", "/SUB"}, {eicar, stoned}},
        {{"c:\\tree", "/sub"}, {eicar, stoned}},
        {{"C:\\TREE", "/SUB", "/UNZIP"}, {eicar, stoned, zip}},
        {{"C:\\TREE", "/unzip", "/Sub"}, {eicar, stoned, zip}},
        {{"C:\\TREE", "/SUB", "/ALLOLE"}, {eicar, stoned, ole}},
        {{"C:\\TREE", "/SUB", "/ALL"}, {eicar, notes, stoned, ole}},
        {{"C:\\TREE", "/SUB", "/ALL", "/UNZIP", "/ANALYZE", "/NOMEM"},
         {eicar, notes, stoned, zip, ole}},
        {{"C:\\TREE\\SUB\\STONED.EXE"}, {stoned}},
        {{"C:\\TREE\\*.COM", "/SUB"}, {eicar}},
        {{"C:\\TREE\\SUB\\..\\..\\..\\..\\TREE", "/SUB"}, {eicar, stoned}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.push_back("/REPORT=SCANPM.LOG");
        const Outcome r = scan(args);
        EXPECT_EQ(r.status, c.found.empty() ? 0 : 1) << r.out;
        EXPECT_EQ(infected(r.out), c.found) << r.out;
        EXPECT_EQ(infected(report()), c.found);
    }
}

TEST_F(Scanner, ReportIsDosTextWithTheDatSetFindingsAndSummary) {
    const Outcome r = scan({"C:\\TREE", "/SUB", "/REPORT=SCANPM.LOG", "/RPTALL"});
    const std::string log = report();
    ASSERT_FALSE(log.empty()) << r.out;
    // Every line ends with CR LF, and there is no bare LF.
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\n') {
            ++lf;
            crlf += i > 0 && log[i - 1] == '\r';
        }
    }
    EXPECT_EQ(lf, crlf);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    for (const char* dat : {"EICAR.DAT", "DEMO.DAT", "HASHES.DAT"}) {
        EXPECT_NE(log.find(dat), std::string::npos) << dat;
    }
    EXPECT_NE(log.find("C:\\TREE\\EICAR.COM  Infected: Eicar-Test-Signature\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("C:\\TREE\\SUB\\STONED.EXE  Infected: Demo.Stoned.Message\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("C:\\TREE\\CLEAN.EXE  OK\r\n"), std::string::npos);
    EXPECT_NE(log.find("  Files scanned:  5\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Infected:       2\r\n"), std::string::npos);
    EXPECT_NE(log.find("  Errors:         0\r\n"), std::string::npos);
    EXPECT_NE(log.find("Scan complete.\r\n"), std::string::npos);
    // The entries stand in path order, the same on every run.
    const size_t a = log.find("C:\\TREE\\CLEAN.EXE"), b = log.find("C:\\TREE\\EICAR.COM"),
                 c = log.find("C:\\TREE\\MY DOCS\\README.DOC"),
                 d = log.find("C:\\TREE\\SUB\\ARCH.ZIP");
    EXPECT_TRUE(a < b && b < c && c < d) << log;
    scan({"C:\\TREE", "/SUB", "/REPORT=SECOND.LOG", "/RPTALL"});
    const std::string again = report("SECOND.LOG");
    EXPECT_EQ(log.substr(log.find("\r\n\r\n")), again.substr(again.find("\r\n\r\n")));
    // Without /VID the screen names no signature; the report always does.
    EXPECT_EQ(r.out.find("Eicar-Test-Signature"), std::string::npos) << r.out;
    EXPECT_NE(scan({"C:\\TREE", "/VID"}).out.find("Infected: Eicar-Test-Signature"),
              std::string::npos);
}

TEST_F(Scanner, AppendKeepsTheOldReportElseItIsReplaced) {
    write("ZENTIS/SCANPM.LOG", "OLD REPORT\r\n");
    scan({"C:\\TREE", "/REPORT=SCANPM.LOG", "/APPEND"});
    const std::string appended = report();
    EXPECT_EQ(appended.rfind("OLD REPORT\r\n", 0), 0u);
    EXPECT_NE(appended.find("Scan complete."), std::string::npos);
    scan({"C:\\TREE", "/report=scanpm.log"});
    const std::string replaced = report();
    EXPECT_EQ(replaced.find("OLD REPORT"), std::string::npos);
    EXPECT_NE(replaced.find("Scan complete."), std::string::npos);
}

TEST_F(Scanner, DelDeletesOnlyInfectedFiles) {
    const Outcome r = scan({"C:\\TREE", "/SUB", "/DEL", "/REPORT=SCANPM.LOG"});
    EXPECT_FALSE(fs::exists(root_ / "TREE/EICAR.COM"));
    EXPECT_FALSE(fs::exists(root_ / "TREE/SUB/STONED.EXE"));
    EXPECT_TRUE(fs::exists(root_ / "TREE/NOTES.TXT"));
    EXPECT_TRUE(fs::exists(root_ / "TREE/CLEAN.EXE"));
    EXPECT_NE(report().find("C:\\TREE\\EICAR.COM  Infected: Eicar-Test-Signature - deleted"),
              std::string::npos);
    EXPECT_NE(report().find("  Deleted:        2\r\n"), std::string::npos) << r.out;
}

// The link folder a killed scanner left in the temporary folder goes with the next scan; one that
// is in use (locked), new, or holds more than links stays.
TEST_F(Scanner, TheLinkFolderOfAKilledScannerIsRemovedByTheNextOne) {
    const fs::path tmp = root_ / "TMP";
    const auto leftover = [&](const std::string& name, bool onlyLinks, bool old) {
        fs::create_directories(tmp / name);
        fs::create_symlink(work_ / "EICAR.DAT", tmp / name / "EICAR.ndb");
        if (!onlyLinks) {
            write("TMP/" + name + "/NOTES.TXT", "someone's file");
        }
        if (old) {
            const timespec times[2] = {{std::time(nullptr) - 300, 0},
                                       {std::time(nullptr) - 300, 0}};
            ::utimensat(AT_FDCWD, (tmp / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    };
    leftover("scanpm-dat-KILLED", true, true);
    leftover("scanpm-dat-INUSE0", true, true);
    leftover("scanpm-dat-FRESH0", true, false);
    leftover("scanpm-dat-OTHER0", false, true);
    const int inUse = ::open((tmp / "scanpm-dat-INUSE0").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(inUse, LOCK_EX | LOCK_NB), 0);
    scan({"C:\\TREE"}, {"/usr/bin/env", "TMPDIR=" + tmp.string()});
    ::close(inUse);
    EXPECT_FALSE(fs::exists(tmp / "scanpm-dat-KILLED"));
    EXPECT_TRUE(fs::exists(tmp / "scanpm-dat-INUSE0"));
    EXPECT_TRUE(fs::exists(tmp / "scanpm-dat-FRESH0"));
    EXPECT_TRUE(fs::exists(tmp / "scanpm-dat-OTHER0/NOTES.TXT"));
}

// A DAT set that takes every 64-bit ELF file for a virus: /DEL and /MOVE leave the running
// scanner, the interpreter that started it and the programs of its folder (also under a second
// name), and act on a mere copy.
TEST_F(Scanner, DelAndMoveNeverTakeTheScannersOwnPrograms) {
    write("ZENTIS/ELF.DAT", "Test.Elf64:0:0:7f454c4602\n");
    const std::string scanner = readWholeFile(work_ / "SCANPM.EXE");
    // A program of the working folder: the head of a 64-bit ELF file is all the set looks at.
    const std::string program = std::string(
                                    "\x7f"
                                    "ELF\x02\x01\x01",
                                    7) +
                                std::string(200, '\0');
    for (const std::vector<std::string>& action :
         {std::vector<std::string>{"/DEL"}, std::vector<std::string>{"/MOVE", "C:\\QUAR"}}) {
        SCOPED_TRACE(action[0]);
        write("ZENTIS/ZENTIS.EXE", program);
        write("TREE/COPY.EXE", program);
        fs::remove(root_ / "TREE/SAME.EXE");
        fs::create_hard_link(work_ / "ZENTIS.EXE", root_ / "TREE/SAME.EXE");
        std::vector<std::string> args = {"C:\\", "/SUB", "/ALL", "/VID", "/REPORT=SCANPM.LOG"};
        args.insert(args.end(), action.begin(), action.end());
        // The scanner is started by an interpreter that lies outside the working folder and waits
        // for it, as COMMAND.COM does.
        fs::copy_file("/bin/sh", root_ / "TREE/SH.EXE", fs::copy_options::overwrite_existing);
        const Outcome r =
            scan(args, {(root_ / "TREE/SH.EXE").string(), "-c", "\"$@\"; exit $?", "sh"});
        const std::string log = report();
        EXPECT_TRUE(fs::exists(root_ / "TREE/SH.EXE")) << log;
        const std::string verb = action[0] == "/DEL" ? "deleted" : "moved";
        EXPECT_EQ(readWholeFile(work_ / "SCANPM.EXE"), scanner) << log;
        EXPECT_EQ(readWholeFile(work_ / "ZENTIS.EXE"), program) << log;
        EXPECT_TRUE(fs::exists(root_ / "TREE/SAME.EXE")) << log;
        for (const char* name : {"C:\\ZENTIS\\SCANPM.EXE", "C:\\ZENTIS\\ZENTIS.EXE",
                                 "C:\\TREE\\SAME.EXE", "C:\\TREE\\SH.EXE"}) {
            EXPECT_NE(log.find(std::string(name) + "  Infected: Test.Elf64 - not " + verb +
                               ": it is one of the programs that run this scan"),
                      std::string::npos)
                << name << "\n"
                << log;
        }
        EXPECT_FALSE(fs::exists(root_ / "TREE/COPY.EXE")) << log;
        EXPECT_NE(log.find("C:\\TREE\\COPY.EXE  Infected: Test.Elf64 - " + verb), std::string::npos)
            << log;
        fs::remove_all(root_ / "QUAR");
    }
}

// An infected file reached through a link inside the drive: the file itself is deleted or moved
// (not the link alone), once, and a second way to the same file says so instead of an error.
TEST_F(Scanner, AFileReachedThroughALinkIsActedOnOnce) {
    struct Case {
        std::vector<std::string> action;
        const char* done;
    };
    const Case cases[] = {
        {{"/DEL"}, "C:\\TREE\\EICAR.COM  Infected: Eicar-Test-Signature - deleted"},
        {{"/MOVE", "C:\\INFECTED"},
         "C:\\TREE\\EICAR.COM  Infected: Eicar-Test-Signature - moved to C:\\INFECTED\\EICAR.COM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.done);
        write("TREE/EICAR.COM", kEicar);
        fs::remove_all(root_ / "LINKS");
        fs::create_directories(root_ / "LINKS");
        fs::create_symlink(root_ / "TREE/EICAR.COM", root_ / "LINKS/VIA.COM");
        std::vector<std::string> args = {"C:\\LINKS", "/REPORT=SCANPM.LOG"};
        args.insert(args.end(), c.action.begin(), c.action.end());
        scan(args);
        EXPECT_FALSE(fs::exists(root_ / "TREE/EICAR.COM")) << report();
        EXPECT_NE(report().find("  Errors:         0\r\n"), std::string::npos) << report();

        // Both ways in one scan: the file first by its own name, then through the link. The link
        // is either met while the file is still there (then it is the same file, acted on once)
        // or after the file went (then it leads nowhere and is passed over); never an error and
        // never a second action.
        fs::remove_all(root_ / "INFECTED");
        write("TREE/EICAR.COM", kEicar);
        fs::remove(root_ / "LINKS/VIA.COM");
        fs::create_symlink(root_ / "TREE/EICAR.COM", root_ / "TREE/VIA.COM");
        args[0] = "C:\\TREE";
        scan(args);
        const std::string log = report();
        EXPECT_FALSE(fs::exists(root_ / "TREE/EICAR.COM")) << log;
        EXPECT_NE(log.find(c.done), std::string::npos) << log;
        const bool metFirst =
            log.find(
                "C:\\TREE\\VIA.COM (C:\\TREE\\EICAR.COM)  Infected: "
                "Eicar-Test-Signature - the same file as C:\\TREE\\EICAR.COM") != std::string::npos;
        EXPECT_TRUE(metFirst || log.find("VIA.COM") == std::string::npos) << log;
        EXPECT_NE(log.find("  Errors:         0\r\n"), std::string::npos) << log;
        fs::remove(root_ / "TREE/VIA.COM");
        fs::remove_all(root_ / "INFECTED");
    }
}

TEST_F(Scanner, CleanSaysItCannotAndLeavesTheFile) {
    const Outcome r = scan({"C:\\TREE", "/CLEAN", "/REPORT=SCANPM.LOG"});
    EXPECT_EQ(readWholeFile(root_ / "TREE/EICAR.COM"), kEicar);
    EXPECT_NE(r.out.find("C:\\TREE\\EICAR.COM  Infected - cannot be cleaned, left as it is"),
              std::string::npos)
        << r.out;
    EXPECT_NE(report().find("  Cleaned:        0\r\n"), std::string::npos);
}

TEST_F(Scanner, MoveNeverOverwritesAFileInTheFolder) {
    write("INFECTED/EICAR.COM", "the user's own file");
    const Outcome r = scan({"C:\\TREE", "/SUB", "/MOVE", "C:\\INFECTED", "/REPORT=SCANPM.LOG"});
    EXPECT_EQ(readWholeFile(root_ / "INFECTED/EICAR.COM"), "the user's own file");
    EXPECT_EQ(readWholeFile(root_ / "INFECTED/EICAR~1.COM"), kEicar);
    EXPECT_TRUE(fs::exists(root_ / "INFECTED/STONED.EXE"));
    EXPECT_FALSE(fs::exists(root_ / "TREE/EICAR.COM"));
    EXPECT_NE(r.out.find("moved to C:\\INFECTED\\EICAR~1.COM"), std::string::npos) << r.out;
    EXPECT_NE(report().find("  Moved:          2\r\n"), std::string::npos);

    // A folder that is not there is made, parents included; the moved files are not scanned again.
    write("TREE/AGAIN.COM", kEicar);
    const Outcome again =
        scan({"C:\\TREE", "/SUB", "/MOVE", "C:\\TREE\\Q\\NEW", "/REPORT=SCANPM.LOG"});
    EXPECT_EQ(readWholeFile(root_ / "TREE/Q/NEW/AGAIN.COM"), kEicar);
    EXPECT_EQ(infected(again.out), std::set<std::string>{"C:\\TREE\\AGAIN.COM"}) << again.out;
}

TEST_F(Scanner, RefusedLinesScanNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"C:\\TREE", "/FOO"}, "Unknown switch: /FOO"},
        {{"/SUB"}, "No drive or path"},
        {{"", "/VID"}, "empty"},
        {{"C:\\NOWHERE"}, "Path not found - C:\\NOWHERE"},
        {{"A:\\"}, "Not ready reading drive A"},
        {{"Q:\\"}, "Invalid drive specification"},
        {{"C:\\TREE", "/MOVE", "C:\\TREE\\EICAR.COM"}, "is not a folder"},
        {{"C:\\TREE", "/REPORT=NO\\SUCH\\R.LOG"}, "cannot be made"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.push_back("/REPORT=SCANPM.LOG");
        if (std::string(c.says) == "cannot be made") {
            args.pop_back();
        }
        write("ZENTIS/SCANPM.LOG", "AN EARLIER REPORT\r\n");
        const Outcome r = scan(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("No scan was made."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Summary"), std::string::npos);
        // The report says why, so an earlier one cannot pass for this scan's.
        const std::string log = report();
        if (std::string(c.says) != "cannot be made") {
            EXPECT_EQ(log.find("AN EARLIER REPORT"), std::string::npos);
            EXPECT_NE(log.find(c.says), std::string::npos) << log;
            EXPECT_NE(log.find("No scan was made.\r\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("Summary"), std::string::npos);
        }
    }
    EXPECT_TRUE(fs::exists(root_ / "TREE/EICAR.COM"));
}

TEST_F(Scanner, ADatThatDoesNotLoadStopsTheScan) {
    struct Case {
        const char* name;
        std::string content;
        off_t sparse;  // then a file of this size holding nothing
        const char* says;
    };
    const Case cases[] = {
        {"OLD.DAT", std::string("\x01\x02binary definitions\x00", 20), 0, "no known signature"},
        {"broken.dat", "Bad.Signature:0:*:zz\n", 0, "BROKEN.DAT cannot be loaded (ndb format)"},
        {"EMPTY.DAT", "", 0, "EMPTY.DAT is not a DAT file"},
        // Neither read into memory nor copied: refused by its size before anything is read.
        {"HUGE.DAT", "", off_t(20) << 30, "HUGE.DAT is larger than the DAT size limit of 1 GB"},
        {"JUST.DAT", "", off_t(1) << 30 | 1, "JUST.DAT is larger than the DAT size limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dat = write(std::string("ZENTIS/") + c.name, c.content);
        if (c.sparse != 0) {
            ASSERT_EQ(::truncate(dat.c_str(), c.sparse), 0);
        }
        const Outcome r = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("No scan was made"), std::string::npos) << r.out;
        // The DAT is named, never the name the engine was handed it by.
        EXPECT_EQ(r.out.find("dat0"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("scanpm-dat"), std::string::npos) << r.out;
        EXPECT_NE(report().find(c.says), std::string::npos);
        EXPECT_EQ(report().find("Summary"), std::string::npos);
        fs::remove(dat);
    }
    // The limit is the setting DAT_SIZE_LIMIT.
    write("ZENTIS/ZENTIS.INI", "DRIVE_C=..\nDAT_SIZE_LIMIT=64\n");
    const Outcome limited = scan({"C:\\TREE"});
    EXPECT_EQ(limited.status, 2);
    EXPECT_NE(limited.out.find("is larger than the DAT size limit"), std::string::npos)
        << limited.out;
    write("ZENTIS/ZENTIS.INI", "DRIVE_C=..\n");
    for (const auto& dat : {"EICAR.DAT", "DEMO.DAT", "HASHES.DAT"}) {
        fs::remove(work_ / dat);
    }
    const Outcome none = scan({"C:\\TREE"});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.out.find("No DAT files"), std::string::npos) << none.out;
}

// A YARA DAT that opens with comments is loaded as YARA and finds what its rule names.
TEST_F(Scanner, AYaraDatWithLeadingCommentsLoads) {
    write("ZENTIS/RULES.DAT",
          "// Demo rules\n/* the Stoned message,\n   as a YARA rule */\nrule Yara_Stoned\n{\n"
          "  strings:\n    $m = \"Your PC is now Stoned!\"\n  condition:\n    $m\n}\n");
    fs::remove(work_ / "DEMO.DAT");
    const Outcome r = scan({"C:\\TREE\\SUB", "/VID"});
    EXPECT_NE(r.out.find("C:\\TREE\\SUB\\STONED.EXE  Infected: YARA.Yara_Stoned"),
              std::string::npos)
        << r.out;
}

// SCANPM /LOADTEST proves the set the scanner will load once a staged set is in place, and
// says so in DATTEST.TXT, which is all the update reads.
TEST_F(Scanner, LoadTestLoadsTheSetAsItWillBe) {
    const std::string two = "Two.A:0:*:4142434445464748\nTwo.B:0:*:4847464544434241\n";
    const std::string garbage = "this is no signature database\n";
    struct Case {
        const char* what;
        std::map<std::string, std::string> own;     // DATs beside the scanner, besides the default
        std::map<std::string, std::string> staged;  // DATs of DATNEW.$$$
        std::string result;                         // DATTEST.TXT, or its first two lines
    };
    const Case cases[] = {
        {"a good new set", {}, {{"DAILY.DAT", two}}, "DAT SET LOADED\r\nSIGNATURES 7\r\n"},
        {"a new DAT of garbage",
         {},
         {{"DAILY.DAT", garbage}},
         "DAT SET NOT LOADED\r\nDAILY.DAT is not a DAT file this scanner can read"},
        {"a broken DAT replaced in another letter case",
         {{"daily.dat", garbage}},
         {{"DAILY.DAT", two}},
         "DAT SET LOADED\r\nSIGNATURES 7\r\n"},
        {"a DAT of the set replaced",
         {},
         {{"eicar.dat", two}},
         "DAT SET LOADED\r\nSIGNATURES 6\r\n"},
        {"a broken DAT that is not replaced",
         {{"OLD.DAT", garbage}},
         {{"DAILY.DAT", two}},
         "DAT SET NOT LOADED\r\nOLD.DAT is not a DAT file this scanner can read"},
        {"an empty staging folder", {}, {}, "DAT SET LOADED\r\nSIGNATURES 5\r\n"},
        {"a set that takes every 64-bit ELF file for a virus",
         {},
         {{"ELF.DAT", "Test.Elf64:0:0:7f454c4602\n"}},
         "DAT SET NOT LOADED\r\nIt takes the programs of the working folder for viruses:\r\n"
         "Test.Elf64 finds SCANPM.EXE.\r\n"},
    };
    const fs::path staging = work_ / "DATNEW.$$$";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(staging);
        for (const auto& [name, text] : c.own) {
            write("ZENTIS/" + name, text);
        }
        for (const auto& [name, text] : c.staged) {
            write("ZENTIS/DATNEW.$$$/" + name, text);
        }
        write("ZENTIS/DATTEST.TXT", "AN EARLIER RESULT\r\n");
        const Outcome r = scan({"/LoadTest=DATNEW.$$$", "/report=DATTEST.TXT"});
        const std::string result = report("DATTEST.TXT");
        if (c.result.ends_with("\r\n")) {
            EXPECT_EQ(result, c.result) << r.out;
        } else {
            EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
            EXPECT_EQ(result.substr(result.size() - 2), "\r\n");
        }
        EXPECT_EQ(r.out.find("Summary"), std::string::npos) << r.out;
        // Nothing was put in place, nothing taken back: the staged set is as it was.
        for (const auto& [name, text] : c.staged) {
            EXPECT_EQ(readWholeFile(staging / name), text) << name;
        }
        EXPECT_EQ(readWholeFile(work_ / "EICAR.DAT"),
                  readWholeFile(fs::path(std::getenv("ZENTIS_BIN")) / "dats/EICAR.DAT"));
        fs::remove_all(staging);
        for (const auto& [name, text] : c.own) {
            fs::remove(work_ / name);
        }
    }
}

// A load test that cannot be made says so in its own form: the update reads nothing else.
TEST_F(Scanner, ARefusedLoadTestSaysTheSetWasNotLoaded) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"/LOADTEST=DATNEW.$$$", "/SUB"}, "/LOADTEST takes no other switch than /REPORT="},
        {{"C:\\TREE", "/LOADTEST=DATNEW.$$$"}, "/LOADTEST takes no other switch"},
        {{"/LOADTEST=NOWHERE.$$$"}, "Path not found - NOWHERE.$$$"},
        {{"/LOADTEST=SCANPM.EXE"}, "SCANPM.EXE is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        write("ZENTIS/DATTEST.TXT", "DAT SET LOADED\r\nSIGNATURES 5\r\n");
        std::vector<std::string> args = c.args;
        args.push_back("/REPORT=DATTEST.TXT");
        const Outcome r = scan(args);
        EXPECT_NE(r.status, 0);
        const std::string result = report("DATTEST.TXT");
        EXPECT_EQ(result.rfind("DAT SET NOT LOADED\r\n", 0), 0u) << result;
        EXPECT_NE(result.find(c.says), std::string::npos) << result;
    }
}

// Before any DAT is read, an update an earlier run decided is carried out to its end and one it
// never decided is taken back; a load test leaves the staged set it is testing alone, and no scan
// touches the staging folder of an update that still holds the folder's update lock. A decided
// swap that cannot be finished now does not stop the scan: it scans with the new set through the
// journal, says so in the report, and leaves the swap to the next start.
TEST_F(Scanner, AHalfDoneDatSwapIsFinishedBeforeTheDatsAreRead) {
    const std::string sample = "A new sample for the new DAT set";
    write("TREE/NEWSET.COM", sample);
    std::string hex;
    for (unsigned char ch : sample) {
        static const char* kDigits = "0123456789abcdef";
        hex += kDigits[ch >> 4];
        hex += kDigits[ch & 15];
    }
    std::string error;
    bool busy = false;
    auto update = std::make_unique<dos::datset::Update>();
    ASSERT_TRUE(update->begin(work_, error, busy)) << error;
    ASSERT_TRUE(update->prepareStaging(error)) << error;
    write("ZENTIS/DATNEW.$$$/NEWSET.DAT", "Demo.New.Set:0:*:" + hex + "\n");

    // The load test sees the staged set; the staging folder stays.
    scan({"/LOADTEST=DATNEW.$$$", "/REPORT=DATTEST.TXT"});
    EXPECT_EQ(report("DATTEST.TXT"), "DAT SET LOADED\r\nSIGNATURES 6\r\n");
    EXPECT_TRUE(fs::exists(work_ / "DATNEW.$$$/NEWSET.DAT"));

    // Decided (the intent record in place), then the updater stopped before the first rename,
    // still holding the lock.
    struct Stop {};
    const fs::path work = work_;
    dos::datset::Ops stopsOnceDecided = dos::datset::systemOps();
    stopsOnceDecided.step = [work](int) {
        if (fs::exists(work / dos::datset::kIntentFile)) {
            throw Stop{};
        }
    };
    update->setOps(stopsOnceDecided);
    EXPECT_THROW(update->install({"NEWSET.DAT"}, {"0002", "12-25-2026"}, error), Stop);
    update->setOps(dos::datset::systemOps());
    ASSERT_FALSE(fs::exists(work_ / "NEWSET.DAT"));
    const Outcome during = scan({"C:\\TREE", "/VID", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(during.out.find("C:\\TREE\\NEWSET.COM  Infected: Demo.New.Set"), std::string::npos)
        << during.out;
    EXPECT_NE(report("SCANPM.LOG").find("DAT set: the new set 0002, whose update is not finished"),
              std::string::npos)
        << report("SCANPM.LOG");
    EXPECT_FALSE(fs::exists(work_ / "NEWSET.DAT"));
    EXPECT_TRUE(fs::exists(work_ / dos::datset::kIntentFile));

    // The updater's end lets the lock go: the next scan finishes the swap.
    update.reset();
    const Outcome r = scan({"C:\\TREE", "/VID"});
    EXPECT_NE(r.out.find("C:\\TREE\\NEWSET.COM  Infected: Demo.New.Set"), std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(work_ / "NEWSET.DAT"));
    EXPECT_FALSE(fs::exists(work_ / "DATNEW.$$$"));
    EXPECT_EQ(readWholeFile(work_ / "OLDZIP$"), "0002\r\n12-25-2026\r\n");

    // Never decided: while its update holds the lock a scan leaves the staging folder alone;
    // afterwards a scan takes the staged set back and scans with the old one.
    update = std::make_unique<dos::datset::Update>();
    ASSERT_TRUE(update->begin(work_, error, busy)) << error;
    ASSERT_TRUE(update->prepareStaging(error)) << error;
    write("ZENTIS/DATNEW.$$$/BROKEN.DAT", "not a signature\n");
    const Outcome held = scan({"C:\\TREE", "/VID"});
    EXPECT_NE(held.out.find("Scan complete."), std::string::npos) << held.out;
    EXPECT_TRUE(fs::exists(work_ / "DATNEW.$$$/BROKEN.DAT"));
    update.reset();
    const Outcome old = scan({"C:\\TREE", "/VID"});
    EXPECT_NE(old.out.find("Scan complete."), std::string::npos) << old.out;
    EXPECT_FALSE(fs::exists(work_ / "DATNEW.$$$"));
}

// A swap left unfinished on a disk that turned read-only stops no scan: the scan loads the new
// set through the journal, says so in its report, and leaves the swap to a start on a writable
// disk.
TEST_F(Scanner, AnUnfinishedSwapOnAReadOnlyDiskStillScans) {
    if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs root and unshare -m to make the folder read-only in a namespace";
    }
    const std::string sample = "A sample only the new set knows of";
    std::string hex;
    for (unsigned char ch : sample) {
        hex += "0123456789abcdef"[ch >> 4];
        hex += "0123456789abcdef"[ch & 15];
    }
    write("TREE/NEWONE.COM", sample);
    write("ZENTIS/OLDZIP$", "0001\r\n01-01-2026\r\n");
    dos::datset::Update update;
    std::string error;
    bool busy = false;
    ASSERT_TRUE(update.begin(work_, error, busy)) << error;
    ASSERT_TRUE(update.prepareStaging(error)) << error;
    write("ZENTIS/DATNEW.$$$/EICAR.DAT", "Demo.New.One:0:*:" + hex + "\n");
    // The disk turns read-only once the swap is decided.
    const dos::datset::Ops real = dos::datset::systemOps();
    dos::datset::Ops ops = real;
    auto decided = std::make_shared<bool>(false);
    ops.renameat = [real, decided](int a, const char* x, int b, const char* y) {
        if (*decided) {
            errno = EROFS;
            return -1;
        }
        *decided = true;
        return real.renameat(a, x, b, y);
    };
    ops.fsync = [decided, real](int fd) { return *decided ? (errno = EROFS, -1) : real.fsync(fd); };
    ops.unlinkat = [decided, real](int d, const char* n, int f) {
        return *decided ? (errno = EROFS, -1) : real.unlinkat(d, n, f);
    };
    update.setOps(ops);
    EXPECT_EQ(update.install({"EICAR.DAT"}, {"0002", "12-25-2026"}, error),
              dos::datset::Installed::LeftNew);
    update.setOps(real);
    update.end();

    const std::vector<std::string> readOnly = {
        "/usr/bin/unshare",
        "-m",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"",
        "sh",
        work_.string()};
    write("SCANPM.LOG", "");
    const Outcome r = scan({"C:\\TREE", "/VID", "/REPORT=C:\\SCANPM.LOG"}, readOnly);
    EXPECT_NE(r.out.find("NEWONE.COM  Infected: Demo.New.One"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("EICAR.COM  Infected"), std::string::npos) << r.out;
    EXPECT_NE(readWholeFile(root_ / "SCANPM.LOG")
                  .find("DAT set: the new set 0002, whose update is not finished"),
              std::string::npos)
        << readWholeFile(root_ / "SCANPM.LOG");
    EXPECT_TRUE(fs::exists(work_ / dos::datset::kIntentFile));

    // Writable again: the next scan finishes the swap first.
    const Outcome after = scan({"C:\\TREE", "/VID"});
    EXPECT_NE(after.out.find("NEWONE.COM  Infected: Demo.New.One"), std::string::npos) << after.out;
    EXPECT_FALSE(fs::exists(work_ / dos::datset::kIntentFile));
    EXPECT_EQ(readWholeFile(work_ / "OLDZIP$"), "0002\r\n12-25-2026\r\n");
}

// A scan loads one set: a swap that lands while the first DAT of the set is still being loaded
// leaves the scan with the old set whole (every DAT was opened before the first was loaded), and
// a swap under way when a scan begins is waited for, so that scan has the new set whole.
TEST_F(Scanner, AScanLoadsTheWholeOldOrTheWholeNewSet) {
    const auto hexOf = [](const std::string& text) {
        std::string hex;
        for (unsigned char ch : text) {
            hex += "0123456789abcdef"[ch >> 4];
            hex += "0123456789abcdef"[ch & 15];
        }
        return hex;
    };
    const std::string oldSample = "A sample only the old ZED.DAT knows of";
    const std::string newSample = "A sample only the new ZED.DAT knows of";
    write("TREE/ZOLD.COM", oldSample);
    write("TREE/ZNEW.COM", newSample);
    write("ZENTIS/ZED.DAT", "Zed.Old:0:*:" + hexOf(oldSample) + "\n");
    {
        // First in the set's order, and slow enough to load that a swap lands meanwhile.
        std::ofstream big(work_ / "AABIG.DAT", std::ios::binary);
        char line[80];
        for (unsigned i = 0; i < 200000; ++i) {
            const int n = std::snprintf(line, sizeof line, "%016x%016x:%u:Big.Sig.%u\n",
                                        i * 2654435761u, i, 100 + i % 1000, i);
            big.write(line, n);
        }
    }
    const auto swapIn = [&](const std::string& record) {
        dos::datset::Update update;
        std::string error;
        bool busy = false;
        ASSERT_TRUE(update.begin(work_, error, busy)) << error;
        ASSERT_TRUE(update.prepareStaging(error)) << error;
        write("ZENTIS/DATNEW.$$$/ZED.DAT", "Zed.New:0:*:" + hexOf(newSample) + "\n");
        ASSERT_EQ(update.install({"ZED.DAT"}, {record, "12-25-2026"}, error),
                  dos::datset::Installed::Done)
            << error;
    };
    const fs::path big = work_ / "AABIG.DAT";
    int fd = -1;
    const pid_t pid = start({"C:\\TREE", "/VID"}, fd);
    // Held, and opened by the engine through its link.
    const auto loading = waitUntil([&] { return handlesOn(pid, big) >= 2; }, 20s, 1ms);
    ASSERT_TRUE(loading) << "the load of AABIG.DAT was not seen";
    swapIn("0002");
    const std::string during = drain(fd);
    finish(pid);
    EXPECT_NE(during.find("ZOLD.COM  Infected: Zed.Old"), std::string::npos) << during;
    EXPECT_EQ(during.find("ZNEW.COM"), std::string::npos) << during;

    // A swap holding the set lock: the scan waits for it, then has the new set.
    fs::remove(big);
    write("ZENTIS/ZED.DAT", "Zed.Old:0:*:" + hexOf(oldSample) + "\n");
    const dos::host::Fd folder(::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto lock = std::make_unique<dos::datset::SetLock>(folder.get(), true);
    const pid_t waiting = start({"C:\\TREE", "/VID"}, fd);
    std::this_thread::sleep_for(300ms);
    int status = 0;
    EXPECT_EQ(::waitpid(waiting, &status, WNOHANG), 0) << "the scan did not wait for the swap";
    write("ZENTIS/ZED.DAT.NEW", "Zed.New:0:*:" + hexOf(newSample) + "\n");
    fs::rename(work_ / "ZED.DAT.NEW", work_ / "ZED.DAT");
    lock.reset();
    const std::string after = drain(fd);
    finish(waiting);
    EXPECT_NE(after.find("ZNEW.COM  Infected: Zed.New"), std::string::npos) << after;
    EXPECT_EQ(after.find("ZOLD.COM"), std::string::npos) << after;
}

// Ctrl-C while a large DAT is being loaded ends the scanner at once with "No scan was made." (or,
// for a load test, "DAT SET NOT LOADED"), and the engine read the DAT where it lies: the private
// folder holds only a link to it, and is gone afterwards.
TEST_F(Scanner, CtrlCWhileTheDatsLoadStopsAtOnce) {
    {
        std::ofstream big(work_ / "BIG.DAT", std::ios::binary);
        char line[80];
        for (unsigned i = 0; i < 1000000; ++i) {
            const int n = std::snprintf(line, sizeof line, "%016x%016x:%u:Big.Sig.%u\n",
                                        i * 2654435761u, i, 100 + i % 1000, i);
            big.write(line, n);
        }
    }
    const fs::path tmp = root_ / "TMP";
    const fs::path big = work_ / "BIG.DAT";
    struct Case {
        std::vector<std::string> args;
        const char* report;
        const char* says;
    };
    const Case cases[] = {
        {{"C:\\TREE", "/REPORT=SCANPM.LOG"}, "SCANPM.LOG", "No scan was made."},
        {{"/LOADTEST=DATNEW.$$$", "/REPORT=DATTEST.TXT"}, "DATTEST.TXT", "DAT SET NOT LOADED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        fs::create_directories(tmp);
        fs::create_directories(work_ / "DATNEW.$$$");  // a scan takes an undecided one back
        int fd = -1;
        const pid_t pid = start(c.args, fd, {"/usr/bin/env", "TMPDIR=" + tmp.string()});
        // Loading: the engine has BIG.DAT open. What it opened it by is a link, not a copy.
        const auto loading = waitUntil([&] { return handlesOn(pid, big) >= 2; }, 20s, 1ms);
        bool onlyLinks = true;
        for (const auto& e : fs::recursive_directory_iterator(tmp)) {
            onlyLinks = onlyLinks && (e.is_directory() || e.is_symlink());
        }
        const Stopped stopped = interrupt(pid);
        const std::string out = drain(fd);
        EXPECT_TRUE(loading) << "the load of BIG.DAT was not seen";
        EXPECT_TRUE(onlyLinks);
        ASSERT_TRUE(stopped.ended) << "the scanner did not stop";
        EXPECT_LT(stopped.took, 1s);
        EXPECT_NE(out.find("Interrupted by Ctrl-Break while the DAT files were loaded."),
                  std::string::npos)
            << out;
        EXPECT_NE(report(c.report).find(c.says), std::string::npos) << report(c.report);
        EXPECT_TRUE(fs::is_empty(tmp));

        // Killed outright while it loads, the scanner leaves no process of its own behind (the
        // one that would have said so, or the one that loads).
        const pid_t killed = start(c.args, fd, {"/usr/bin/env", "TMPDIR=" + tmp.string()});
        ASSERT_TRUE(waitUntil([&] { return handlesOn(killed, big) >= 2; }, 20s, 1ms));
        std::vector<pid_t> helpers;
        std::istringstream children(readWholeFile("/proc/" + std::to_string(killed) + "/task/" +
                                                  std::to_string(killed) + "/children"));
        for (pid_t child = 0; children >> child;) {
            helpers.push_back(child);
        }
        EXPECT_FALSE(helpers.empty());
        ::kill(killed, SIGKILL);
        drain(fd);
        finish(killed);
        for (const pid_t h : helpers) {
            const auto gone = [h] {
                const std::string stat = readWholeFile("/proc/" + std::to_string(h) + "/stat");
                const size_t close = stat.rfind(')');
                return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
            };
            EXPECT_TRUE(waitUntil(gone, 5s)) << "process " << h << " was left behind";
        }
        zentis::testing::removeTree(tmp);
    }
}

TEST_F(Scanner, DatNamesInAnyCaseAreLoaded) {
    fs::rename(work_ / "EICAR.DAT", work_ / "eicar.Dat");
    const Outcome r = scan({"C:\\TREE", "/VID"});
    EXPECT_NE(r.out.find("Infected: Eicar-Test-Signature"), std::string::npos) << r.out;
}

TEST_F(Scanner, OnlyRegularFilesInsideTheDrive) {
    ASSERT_EQ(::mkfifo((root_ / "TREE/PIPE.COM").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = (root_ / "TREE/SOCKET.COM").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);
    // A link out of the drive, and a link back up the tree that would loop for ever.
    const fs::path outside = root_.parent_path() / (root_.filename().string() + "-outside");
    fs::create_directories(outside);
    std::ofstream(outside / "OUT.COM") << kEicar;
    fs::create_directory_symlink(outside, root_ / "TREE/OUT");
    fs::create_directory_symlink(root_ / "TREE", root_ / "TREE/SUB/LOOP");
    const Outcome r = scan({"C:\\TREE", "/SUB", "/RPTALL", "/REPORT=SCANPM.LOG"});
    fs::remove_all(outside);
    EXPECT_EQ(infected(r.out),
              (std::set<std::string>{"C:\\TREE\\EICAR.COM", "C:\\TREE\\SUB\\STONED.EXE"}))
        << r.out;
    const std::string log = report();
    EXPECT_NE(log.find("C:\\TREE\\PIPE.COM  Skipped: not a regular file"), std::string::npos)
        << log;
    EXPECT_NE(log.find("C:\\TREE\\OUT  Skipped: a link that leads outside the drive"),
              std::string::npos);
    EXPECT_NE(log.find("C:\\TREE\\SOCKET.COM  Skipped: not a regular file"), std::string::npos);
    EXPECT_NE(log.find("  Files scanned:  5\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Errors:         0\r\n"), std::string::npos);
    // Counted on a line of their own, also without /RPTALL; the loop back is no entry passed over.
    EXPECT_NE(log.find("  Skipped:        3\r\n"), std::string::npos) << log;
    scan({"C:\\TREE", "/SUB", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(report().find("  Skipped:        3\r\n"), std::string::npos) << report();
    EXPECT_EQ(report().find("PIPE.COM"), std::string::npos);
}

TEST_F(Scanner, TheHostsSystemFoldersAreNeverScanned) {
    // Drive D: is the host's root, where /proc, /sys and /dev hold endless and blocking files.
    write("ZENTIS/ZENTIS.INI", "DRIVE_C=..\nDRIVE_D=/\n");
    for (const char* path : {"D:\\PROC\\SELF", "D:\\DEV", "D:\\SYS\\KERNEL", "D:\\DEV\\ZERO"}) {
        SCOPED_TRACE(path);
        const auto started = std::chrono::steady_clock::now();
        const Outcome r = scan({path, "/SUB", "/ALL", "/REPORT=C:\\ZENTIS\\SCANPM.LOG"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_NE(report().find("  Files scanned:  0\r\n"), std::string::npos) << r.out;
        EXPECT_NE(report().find("Scan complete."), std::string::npos);
    }
}

TEST_F(Scanner, UnreadableFileIsAnError) {
    const fs::path locked = write("TREE/LOCKED.COM", kEicar);
    fs::permissions(locked, fs::perms::none);
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        // Permission bits do not stop root: the scanner runs as an ordinary user instead.
        if (::access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP() << "running as root and setpriv is missing: no file can be unreadable";
        }
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        fs::permissions(work_, fs::perms::all);
    }
    const Outcome r = scan({"C:\\TREE", "/RPTERR", "/REPORT=SCANPM.LOG"}, prefix);
    EXPECT_NE(r.out.find("C:\\TREE\\LOCKED.COM  Error: cannot be read (Permission denied)"),
              std::string::npos)
        << r.out;
    const std::string log = report();
    EXPECT_NE(log.find("C:\\TREE\\LOCKED.COM  Error: cannot be read"), std::string::npos) << log;
    EXPECT_NE(log.find("  Errors:         1\r\n"), std::string::npos);
    EXPECT_NE(log.find("C:\\TREE\\EICAR.COM  Infected"), std::string::npos);
    // Without /RPTERR the error is on the screen and in the count, not listed in the report.
    const Outcome quiet = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"}, prefix);
    EXPECT_NE(quiet.out.find("C:\\TREE\\LOCKED.COM  Error"), std::string::npos) << quiet.out;
    EXPECT_EQ(report().find("LOCKED.COM"), std::string::npos);
    EXPECT_NE(report().find("  Errors:         1\r\n"), std::string::npos);
}

TEST_F(Scanner, RptCorReportsDamagedFiles) {
    write("TREE/BROKEN.EXE", brokenProgram());
    const Outcome with = scan({"C:\\TREE", "/RPTCOR", "/RPTERR", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(with.out.find("C:\\TREE\\BROKEN.EXE  Corrupted: Heuristics.Broken.Executable"),
              std::string::npos)
        << with.out;
    EXPECT_NE(report().find("C:\\TREE\\BROKEN.EXE  Corrupted: Heuristics.Broken.Executable\r\n"),
              std::string::npos);
    EXPECT_NE(report().find("  Corrupted:      1\r\n"), std::string::npos);
    EXPECT_EQ(infected(report()), std::set<std::string>{"C:\\TREE\\EICAR.COM"});
    const Outcome without = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_EQ(report().find("BROKEN.EXE"), std::string::npos);
    EXPECT_EQ(infected(report()), std::set<std::string>{"C:\\TREE\\EICAR.COM"});
}

TEST_F(Scanner, AFileAboveTheEngineLimitIsAnErrorNotClean) {
    const fs::path huge = write("TREE/HUGE.COM", "");
    ASSERT_EQ(::truncate(huge.c_str(), 101 << 20), 0);  // sparse: nothing is written
    const Outcome r = scan({"C:\\TREE", "/RPTALL", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(r.out.find("C:\\TREE\\HUGE.COM  Error: not scanned: larger than 100 MB"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(report().find("HUGE.COM  OK"), std::string::npos);
    EXPECT_NE(report().find("  Errors:         1\r\n"), std::string::npos);
}

TEST_F(Scanner, CtrlCStopsAtOnceAndTheReportGetsItsSummary) {
    // So many findings that the scan cannot end while its screen is not read: the pipe fills up
    // and the scanner blocks on its output, as it would on a terminal held with Ctrl-S.
    for (int i = 0; i < 3000; ++i) {
        write("MANY/F" + std::to_string(i) + ".COM", kEicar);
    }
    int fd = -1;
    const pid_t pid = start({"C:\\MANY", "/VID", "/DEL", "/REPORT=SCANPM.LOG"}, fd);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the scanner printed nothing";
    // Stopped once it has begun to act (its engine may take a while to be ready).
    const auto filesLeft = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(root_ / "MANY")) {
            n += e.is_regular_file();
        }
        return n;
    };
    waitUntil([&] { return filesLeft() != 3000; }, 20s, 1ms);
    // Its output is read only from now on: the stop must not wait for the screen.
    const Stopped stopped = interrupt(pid);
    drain(fd);
    ASSERT_TRUE(stopped.ended) << "the scanner did not stop";
    EXPECT_LT(stopped.took, 1s);
    EXPECT_EQ(WEXITSTATUS(stopped.status), 3);
    const std::string log = report();
    EXPECT_NE(log.find("Scan interrupted by Ctrl-Break"), std::string::npos) << log.size();
    // Every file listed is counted; after the stop no further file was deleted.
    const size_t listed = infected(log).size();
    EXPECT_NE(log.find("  Infected:       " + std::to_string(listed) + "\r\n"), std::string::npos);
    const size_t left = filesLeft();
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, 3000u);
    EXPECT_NE(log.find("  Deleted:        " + std::to_string(3000 - left) + "\r\n"),
              std::string::npos);
    // A finding the stop overtook (found, not yet acted on) is listed as left, and only such a
    // one: there may be none, when the stop fell between two files.
    size_t leftAsItIs = 0;
    for (size_t at = log.find("left as it is (the scan was stopped)"); at != std::string::npos;
         at = log.find("left as it is (the scan was stopped)", at + 1)) {
        ++leftAsItIs;
    }
    EXPECT_EQ(leftAsItIs, listed - (3000 - left));
}

// A folder too deep to enter is an error on the screen and in the report, never a silent gap.
TEST_F(Scanner, AFolderTooDeepIsAnError) {
    std::string deep = "DEEP";
    for (int i = 0; i < 140; ++i) {
        deep += "/D";
    }
    write(deep + "/EICAR.COM", kEicar);
    const Outcome r = scan({"C:\\DEEP", "/SUB", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(r.out.find("  Error: folder not scanned: nested more than 128 folders deep"),
              std::string::npos)
        << r.out;
    const std::string log = report();
    EXPECT_NE(log.find("  Error: folder not scanned: nested more than 128 folders deep\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  Errors:         1\r\n"), std::string::npos) << log;
}

// Pseudo file systems mounted inside a drive are skipped by their type, not walked.
TEST_F(Scanner, PseudoFileSystemsInsideTheDriveAreSkipped) {
    if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs root and unshare -m to mount proc and sysfs in a mount namespace";
    }
    fs::create_directories(root_ / "TREE/PROC");
    fs::create_directories(root_ / "TREE/SUB/KERNEL");
    const std::vector<std::string> mounts = {
        "/usr/bin/unshare",
        "-m",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "mount -t proc proc \"$1\" && mount -t sysfs sysfs \"$2\" && shift 2 && exec \"$@\"",
        "sh",
        (root_ / "TREE/PROC").string(),
        (root_ / "TREE/SUB/KERNEL").string()};
    struct Case {
        std::string path;
        const char* files;
        const char* skipped;
    };
    const Case cases[] = {
        {"C:\\TREE", "  Files scanned:  7\r\n", "  Skipped:        2\r\n"},
        {"C:\\TREE\\PROC", "  Files scanned:  0\r\n", "  Skipped:        1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome r = scan({c.path, "/SUB", "/ALL", "/RPTALL", "/REPORT=SCANPM.LOG"}, mounts);
        const std::string log = report();
        EXPECT_NE(log.find(c.files), std::string::npos) << r.out;
        EXPECT_NE(log.find(c.skipped), std::string::npos) << log;
        EXPECT_NE(log.find("  Errors:         0\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("C:\\TREE\\PROC  Skipped: a proc file system"), std::string::npos)
            << log;
    }
    EXPECT_NE(report().find("Scan complete."), std::string::npos);
}

// Names from the disk are shown safe, and two names that would read alike are told apart.
TEST_F(Scanner, EveryNameShownIsSafeAndTellsItsFileApart) {
    fs::remove_all(root_ / "TREE");
    write("TREE/lower.com", kEicar);
    write("TREE/LOWER.COM", kEicar);
    write("TREE/A\x01.COM", kEicar);
    write("TREE/A\x02.COM", kEicar);
    write("TREE/a?~1.com", kEicar);  // reads as the first mark would
    write(
        "TREE/X\x9b"
        "2J.COM",
        kEicar);
    write("TREE/\xe2\x80\xaeMOC.EXE", kEicar);
    const Outcome r = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    const std::set<std::string> expected = {
        "C:\\TREE\\LOWER.COM", "C:\\TREE\\lower.com", "C:\\TREE\\A?~1.COM", "C:\\TREE\\A?~2.COM",
        "C:\\TREE\\A?~3.COM",  "C:\\TREE\\X?2J.COM",  "C:\\TREE\\?MOC.EXE",
    };
    EXPECT_EQ(infected(r.out), expected) << r.out;
    EXPECT_EQ(infected(report()), expected) << report();
    for (const std::string& text : {r.out, report()}) {
        for (const char* bad : {"\x9b", "\x01", "\x02", "\xe2\x80\xae"}) {
            EXPECT_EQ(text.find(bad), std::string::npos);
        }
    }
}

// NUL takes a report and keeps nothing; the other DOS devices are refused by name.
TEST_F(Scanner, ReportAndMoveOnDosDevices) {
    const Outcome nul = scan({"C:\\TREE", "/REPORT=NUL"});
    EXPECT_EQ(nul.status, 1) << nul.out;
    EXPECT_NE(nul.out.find("Scan complete."), std::string::npos) << nul.out;
    EXPECT_FALSE(fs::exists(work_ / "NUL"));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"C:\\TREE", "/REPORT=PRN"}, "the device PRN"},
        {{"C:\\TREE", "/REPORT=c:\\tree\\con.log"}, "the device CON"},
        {{"C:\\TREE", "/REPORT=LPT1"}, "the device LPT1"},
        {{"C:\\TREE", "/MOVE", "COM1", "/REPORT=SCANPM.LOG"}, "the device COM1"},
        {{"C:\\TREE", "/MOVE", "AUX"}, "the device AUX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome r = scan(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("No scan was made."), std::string::npos) << r.out;
    }
    EXPECT_EQ(readWholeFile(root_ / "TREE/EICAR.COM"), kEicar);
}

// A wildcard that matches no file says so as DOS does; a very long name is cut in every message.
TEST_F(Scanner, WhatWasNotFoundIsSaid) {
    const Outcome none = scan({"C:\\TREE\\*.QQQ", "/SUB", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(none.out.find("File not found - C:\\TREE\\*.QQQ"), std::string::npos) << none.out;
    EXPECT_EQ(none.out.find("Scan complete."), std::string::npos) << none.out;
    EXPECT_NE(report().find("File not found - C:\\TREE\\*.QQQ\r\n"), std::string::npos);
    // A name that matches, but whose extension is not scanned, is found: nothing to say.
    const Outcome txt = scan({"C:\\TREE\\*.TXT", "/REPORT=SCANPM.LOG"});
    EXPECT_NE(txt.out.find("Scan complete."), std::string::npos) << txt.out;

    const std::string longName = "C:\\" + std::string(100000, 'A');
    for (const std::string& path : {longName, longName + "\\*.COM"}) {
        const Outcome r = scan({path, "/REPORT=SCANPM.LOG"});
        EXPECT_NE(r.out.find("Path not found - C:\\AAA"), std::string::npos);
        EXPECT_LT(r.out.size(), 2000u) << r.out.substr(0, 300);
        EXPECT_LT(report().size(), 2000u);
    }
}

// The folder outside the drive some tests lead links to: beside the drive's folder.
class Outside {
  public:
    explicit Outside(const fs::path& root)
        : path_(root.parent_path() / (root.filename().string() + "-outside")) {
        fs::create_directories(path_);
        std::ofstream(path_ / "EICAR.COM", std::ios::binary) << kEicar;
        std::ofstream(path_ / "KEEP.LOG", std::ios::binary) << "outside\r\n";
    }
    ~Outside() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // What the folder holds, names and contents, to compare before and after.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(path_)) {
            out[e.path().string()] = readWholeFile(e.path());
        }
        return out;
    }

  private:
    fs::path path_;
};

// A real run: while the scanner reads a large file, the folder holding the next infected file is
// swapped for a link to a folder outside the drive with a file of the same name.
TEST_F(Scanner, AFolderSwappedDuringTheScanLeadsNowhereOutside) {
    const std::vector<std::vector<std::string>> actions = {{"/DEL"}, {"/MOVE", "C:\\QUAR"}};
    for (const auto& action : actions) {
        SCOPED_TRACE(action[0]);
        const Outside outside(root_);
        const auto before = outside.contents();
        fs::remove_all(root_ / "TREE");
        fs::remove_all(root_ / "SUB.OLD");
        write("SUB/EICAR.COM", kEicar);
        {
            // Random bytes, so the engine reads every one of them: long enough to swap a folder.
            std::ifstream random("/dev/urandom", std::ios::binary);
            std::string big(95 << 20, '\0');
            random.read(big.data(), static_cast<std::streamsize>(big.size()));
            write("BIG.COM", big);
        }
        std::vector<std::string> args = {"C:\\", "/SUB", "/REPORT=SCANPM.LOG"};
        args.insert(args.end(), action.begin(), action.end());
        int fd = -1;
        const pid_t pid = start(args, fd);
        // Wait until the scanner has BIG.COM open: then it is being scanned.
        const fs::path big = root_ / "BIG.COM";
        const auto reading = waitUntil([&] { return handlesOn(pid, big) >= 1; }, 20s, 1ms);
        fs::rename(root_ / "SUB", root_ / "SUB.OLD");
        fs::create_directory_symlink(outside.path(), root_ / "SUB");
        const std::string out = drain(fd);
        finish(pid);
        EXPECT_TRUE(reading) << "the scan of BIG.COM was not seen";
        EXPECT_EQ(outside.contents(), before) << out;
        if (fs::exists(root_ / "QUAR")) {
            for (const auto& e : fs::directory_iterator(root_ / "QUAR")) {
                EXPECT_EQ(readWholeFile(e.path()), kEicar);
            }
        }
        fs::remove(root_ / "SUB");
        fs::remove(big);
        fs::remove_all(root_ / "QUAR");
    }
}

// A link to a file elsewhere on the drive: what is deleted or moved is named.
TEST_F(Scanner, TheFileBehindALinkIsNamed) {
    struct Case {
        std::vector<std::string> action;
        const char* says;
        const char* lands;  // where the file is afterwards, or null
    };
    const Case cases[] = {
        {{"/DEL"},
         "C:\\A\\LINK.COM (C:\\B\\TARGET.DAT)  Infected: Eicar-Test-Signature - deleted",
         nullptr},
        {{"/MOVE", "C:\\Q"},
         "C:\\A\\LINK.COM (C:\\B\\TARGET.DAT)  Infected: Eicar-Test-Signature - moved to "
         "C:\\Q\\TARGET.DAT",
         "Q/TARGET.DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        write("B/TARGET.DAT", kEicar);
        fs::remove_all(root_ / "A");
        fs::create_directories(root_ / "A");
        fs::create_symlink("../B/TARGET.DAT", root_ / "A/LINK.COM");
        std::vector<std::string> args = {"C:\\A", "/VID", "/REPORT=SCANPM.LOG"};
        args.insert(args.end(), c.action.begin(), c.action.end());
        const Outcome r = scan(args);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(report().find(c.says), std::string::npos) << report();
        EXPECT_FALSE(fs::exists(root_ / "B/TARGET.DAT"));
        if (c.lands != nullptr) {
            EXPECT_EQ(readWholeFile(root_ / c.lands), kEicar);
        }
    }
}

// A report name that is a second hard link to, or a link to, a file outside the drive: the name
// gets the report, the file outside stays as it was.
TEST_F(Scanner, TheReportIsNeverWrittenThroughALink) {
    struct Case {
        bool hardLink;
        bool append;
    };
    for (const Case c :
         {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.hardLink ? "hard link" : "link") +
                     (c.append ? ", /APPEND" : ""));
        const Outside outside(root_);
        const auto before = outside.contents();
        fs::remove(root_ / "HL.LOG");
        if (c.hardLink) {
            fs::create_hard_link(outside.path() / "KEEP.LOG", root_ / "HL.LOG");
        } else {
            fs::create_symlink(outside.path() / "KEEP.LOG", root_ / "HL.LOG");
        }
        std::vector<std::string> args = {"C:\\TREE", "/REPORT=C:\\HL.LOG"};
        if (c.append) {
            args.push_back("/APPEND");
        }
        const Outcome r = scan(args);
        EXPECT_EQ(outside.contents(), before) << r.out;
        EXPECT_FALSE(fs::is_symlink(root_ / "HL.LOG"));
        const std::string log = readWholeFile(root_ / "HL.LOG");
        EXPECT_NE(log.find("Scan complete."), std::string::npos) << r.out;
        // The old text is kept with /APPEND where it can be read on the drive: through the
        // second hard link, not through a link that leads out.
        EXPECT_EQ(log.rfind("outside\r\n", 0) == 0, c.append && c.hardLink) << log;
    }
    // A plain report file is appended to in place.
    write("PLAIN.LOG", "OLD\r\n");
    struct stat st {};
    ::stat((root_ / "PLAIN.LOG").c_str(), &st);
    scan({"C:\\TREE", "/REPORT=C:\\PLAIN.LOG", "/APPEND"});
    struct stat after {};
    ::stat((root_ / "PLAIN.LOG").c_str(), &after);
    EXPECT_EQ(after.st_ino, st.st_ino);
    EXPECT_EQ(readWholeFile(root_ / "PLAIN.LOG").rfind("OLD\r\n", 0), 0u);
}

TEST_F(Scanner, AMoveFolderThatIsScannedOrLeadsOutIsRefused) {
    const Outside outside(root_);
    fs::create_directory_symlink(outside.path(), root_ / "QL");
    const auto before = outside.contents();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"C:\\TREE", "/MOVE", "C:\\TREE"}, "is the folder being scanned"},
        {{"C:\\TREE\\*.COM", "/MOVE", "c:\\tree"}, "is the folder being scanned"},
        {{"C:\\TREE\\EICAR.COM", "/MOVE", "C:\\TREE\\"}, "is the folder being scanned"},
        {{"C:\\TREE", "/MOVE", "C:\\QL"}, "lies outside its drive"},
        {{"C:\\TREE", "/MOVE", "C:\\QL\\NEW"}, "lies outside its drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome r = scan(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(readWholeFile(root_ / "TREE/EICAR.COM"), kEicar);
        EXPECT_FALSE(fs::exists(root_ / "TREE/EICAR~1.COM"));
        EXPECT_EQ(outside.contents(), before);
    }
    // A move folder below the scanned one is left out of the walk; a scan of the drive's root
    // with the default folder keeps working.
    const Outcome r = scan({"C:\\", "/SUB", "/MOVE", "C:\\INFECTED", "/REPORT=SCANPM.LOG"});
    EXPECT_EQ(readWholeFile(root_ / "INFECTED/EICAR.COM"), kEicar) << r.out;
    EXPECT_EQ(outside.contents(), before);
}

// Each folder is held open while its files are in the scan: many small folders must not run the
// scanner out of handles, also when it may open few.
TEST_F(Scanner, ManySmallFoldersWithFewHandles) {
    if (::access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "prlimit is missing: the handle limit cannot be lowered";
    }
    constexpr int kFolders = 1100;
    for (int i = 0; i < kFolders; ++i) {
        write("MANY/D" + std::to_string(i) + "/EICAR.COM", kEicar);
    }
    const Outcome r = scan({"C:\\MANY", "/SUB", "/MOVE", "C:\\Q", "/REPORT=SCANPM.LOG"},
                           {"/usr/bin/prlimit", "--nofile=400", "--"});
    const std::string log = report();
    EXPECT_NE(log.find("  Moved:          " + std::to_string(kFolders) + "\r\n"), std::string::npos)
        << r.out.substr(0, 2000);
    EXPECT_NE(log.find("  Errors:         0\r\n"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Q"), fs::directory_iterator()),
              kFolders);
}

TEST_F(Scanner, ExtensionListOnItsOwn) {
    for (const auto& dat : {"EICAR.DAT", "DEMO.DAT", "HASHES.DAT"}) {
        fs::remove(work_ / dat);  // needs no signatures
    }
    const Outcome r = scan({"/NOMEM", "/EXTLIST"});
    EXPECT_EQ(r.status, 0);
    size_t lines = 0;
    for (size_t start = 0; start < r.out.size();) {
        const size_t end = r.out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 80u);
        ++lines;
        start = end + 2;
    }
    EXPECT_LE(lines, 17u);
    EXPECT_NE(r.out.find("COM   EXE"), std::string::npos) << r.out;
}

}  // namespace
