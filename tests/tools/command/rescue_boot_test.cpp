// The rescue boot disk's batch files, as the program writes them, run under this interpreter
// from start to end: AUTOEXEC.BAT loads the disk cache, makes the RAM drive, sets PATH and
// COMSPEC and chains to COPYF.BAT, which asks for each AV disk, copies the pieces to Z:, joins,
// unzips and starts the program. The utilities are stand-ins that print their arguments.
#include "tests/support/read_file.h"
#include "tests/tools/command/command_harness.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

using commandtest::crlf;
using Names = std::vector<std::string>;

std::string lines(std::initializer_list<const char*> text) {
    std::string out;
    for (const char* l : text) {
        out += std::string(l) + "\r\n";
    }
    return out;
}

std::string hex(const std::string& s) {
    std::string out;
    char buf[3];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

class RescueBoot : public commandtest::CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        writeSettings("DRIVE_A=a\n");
        make("a/AUTOEXEC.BAT",
             lines({"@ECHO OFF", "LH SMARTDRV", "XMSDSK 10240 Z: /Y", "PATH=A:\\;Z:\\",
                    "COPY COMMAND.COM Z:\\", "SET COMSPEC=Z:\\COMMAND.COM", "COPYF"}));
        std::string copyf =
            lines({"@ECHO OFF", "CLS", "ECHO COPYING FILES TO RAM DRIVE", "COPY COPYF.BAT Z:\\",
                   "COPY CARVE.EXE Z:\\", "COPY UNZIP.EXE Z:\\", "Z:"});
        for (const char* n : {"1", "2", "3"}) {
            std::string d(n);
            copyf += lines({(":DISK" + d).c_str(), "CLS",
                            ("ECHO INSERT DISK AV00" + d + " AND THEN").c_str(), "PAUSE",
                            ("IF NOT EXIST A:\\AV.00" + d + " GOTO DISK" + d).c_str(), "CLS",
                            ("ECHO COPYING AV.00" + d + " TO RAM DRIVE").c_str(),
                            ("COPY A:\\AV.00" + d + " Z:\\").c_str()});
        }
        copyf += lines({"CLS", "ECHO JOINING AND UNZIPPING", "CARVE /J AV.ZIP", "ERASE AV.001",
                        "ERASE AV.002", "ERASE AV.003", "UNZIP AV.ZIP", "ERASE AV.ZIP", "CLS",
                        "ECHO INSERT BOOT DISK AND THEN", "PAUSE", "AVPROG", "CLS",
                        "ECHO TYPE AVPROG TO RESTART PROGRAM",
                        "ECHO COPY SCAN REPORT FILE TO HARD DRIVE IF DESIRED",
                        "ECHO THE REPORT FILE IS IN VOLATILE MEMORY"});
        ASSERT_EQ(copyf.size(), 865u) << "the file as the program writes it";
        make("a/COPYF.BAT", copyf);
        make("a/CONFIG.SYS", lines({"DEVICE=HIMEM.SYS /TESTMEM:OFF", "FILES=20", "BUFFERS=20",
                                    "DOS=HIGH,UMB", "STACKS=9,256", "LASTDRIVE=Z"}));
        fs::copy_file(bin_ / "smartdrv", root_ / "a/SMARTDRV.EXE");
        make("a/HIMEM.SYS", "MZ a DOS driver");
        fs::copy_file(bin_ / "command", root_ / "a/COMMAND.COM");
        for (const char* tool : {"XMSDSK.EXE", "CARVE.EXE", "UNZIP.EXE"}) {
            installArgs(std::string("a/") + tool);
        }
        for (const char* piece : {"a/AV.001", "a/AV.002", "a/AV.003"}) {
            make(piece, piece);
        }
        // What CARVE /J and UNZIP leave on the RAM drive.
        make("z/AV.ZIP", "zip");
        installArgs("z/AVPROG.EXE");
        cwd_ = root_ / "a";
    }
};

TEST_F(RescueBoot, AutoexecAndCopyfRunAsWritten) {
    env_["ZENTIS_ARGPRINT_ENV"] = "1";
    auto r = cmd("AUTOEXEC", "abcd");
    const std::string& out = r.out;
    for (const char* never :
         {"Bad command", "Syntax error", "Label not found", "not found", "Invalid", "denied"}) {
        EXPECT_EQ(out.find(never), std::string::npos) << never << " in:\n" << out;
    }
    // The programs ran in order with their arguments, and AVPROG got the boot environment.
    size_t at = 0;
    for (const std::string& step :
         {hex("XMSDSK") + "\n" + hex("10240") + "\n" + hex("Z:") + "\n" + hex("/Y") + "\n",
          std::string("COPYING FILES TO RAM DRIVE\r\n"), std::string("INSERT DISK AV001"),
          std::string("Press any key to continue . . .\r\n"),
          std::string("COPYING AV.003 TO RAM DRIVE\r\n"),
          hex("CARVE") + "\n" + hex("/J") + "\n" + hex("AV.ZIP") + "\n",
          hex("UNZIP") + "\n" + hex("AV.ZIP") + "\n", std::string("INSERT BOOT DISK"),
          hex("AVPROG") + "\n", std::string("COMSPEC=Z:\\COMMAND.COM\n"),
          std::string("ECHO THE REPORT FILE IS IN VOLATILE MEMORY") /* echo off: not shown */}) {
        if (step.starts_with("ECHO ")) {
            EXPECT_EQ(out.find(step), std::string::npos);
            continue;
        }
        size_t found = out.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << step << "\n"
                                            << out;
        at = found + step.size();
    }
    EXPECT_NE(out.find("PATH=A:\\;Z:\\\n"), std::string::npos);
    EXPECT_TRUE(out.ends_with(
        crlf({"TYPE AVPROG TO RESTART PROGRAM", "COPY SCAN REPORT FILE TO HARD DRIVE IF DESIRED",
              "THE REPORT FILE IS IN VOLATILE MEMORY"})));
    EXPECT_EQ(names("z"),
              (Names{"AVPROG.EXE", "CARVE.EXE", "COMMAND.COM", "COPYF.BAT", "UNZIP.EXE"}));
    EXPECT_EQ(readWholeFile(root_ / "z/COMMAND.COM"), readWholeFile(root_ / "a/COMMAND.COM"));
}

// A disk that is not in the drive yet: the block asks again until the piece is there.
TEST_F(RescueBoot, AMissingPieceIsAskedForAgain) {
    fs::remove(root_ / "a/AV.002");
    make("a/RETRY.BAT", lines({"@ECHO OFF", ":DISK2", "ECHO INSERT DISK AV002 AND THEN", "PAUSE",
                               "IF NOT EXIST A:\\AV.002 GOTO DISK2", "ECHO GOT IT"}));
    // Ctrl-C ends the wait as DOS lets it: the batch asks whether to stop.
    auto r = runInterrupted({"/C", "RETRY"}, asks("INSERT DISK AV002", 3), "y", "ab");
    size_t asked = 0;
    for (size_t at = r.out.find("INSERT DISK AV002"); at != std::string::npos;
         at = r.out.find("INSERT DISK AV002", at + 1)) {
        ++asked;
    }
    EXPECT_EQ(asked, 3u) << r.out;
    EXPECT_EQ(r.out.find("GOT IT"), std::string::npos);
    EXPECT_NE(r.out.find("Terminate batch job (Y/N)? y\r\n"), std::string::npos) << r.out;
}

}  // namespace
