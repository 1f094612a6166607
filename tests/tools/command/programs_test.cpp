// Starting programs and batch files: lookup in the current folder and the DOS PATH, arguments
// split as DOS does, literal pieces arriving byte for byte, pipes, and batch files with ECHO,
// GOTO, IF and their parameters.
#include "dos/literal.h"
#include "tests/support/read_file.h"
#include "tests/tools/command/command_harness.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

using commandtest::argvOf;
using commandtest::crlf;
using Args = std::vector<std::string>;

class Programs : public commandtest::CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // The installed program prints each argument it receives, its own name first, as a line of
        // hex digits; argvOf turns that output back into the strings the tests compare.
        installArgs("c/ARGS.EXE");
    }
};

TEST_F(Programs, ArgumentsAreSplitAsDosDoes) {
    auto r = cmd("args one  \"two  three\" four\"five six\"");
    // Runs of blanks separate arguments, but not inside quotes, and a quote in the middle of a
    // word does not start a new one: four"five six" arrives as one argument.
    EXPECT_EQ(argvOf(r.out), (Args{"args", "one", "two  three", "fourfive six"}));
    EXPECT_EQ(r.status, 0);
}

TEST_F(Programs, LookupByFolderPathAndExtension) {
    installArgs("z/Tools/tool.exe");
    installArgs("z/Tools/OTHER.COM");
    // The real folder stands last on purpose: the lookup has to get past a host path, an unmapped
    // drive and a drive with no disk before it reaches Z:\TOOLS.
    env_["PATH"] = "/usr/bin;Q:\\;A:\\;Z:\\TOOLS";
    struct Case {
        const char* line;
        Args argv;
    };
    // Case differs between the typed names and the files, and an extension may be left out, yet
    // the program sees its name exactly as typed, neither completed nor put in capitals.
    const Case cases[] = {
        {"TOOL x", {"TOOL", "x"}},
        {"Other.com", {"Other.com"}},
        {"Z:\\TOOLS\\TOOL.EXE y", {"Z:\\TOOLS\\TOOL.EXE", "y"}},
        {"z:tools\\tool", {"z:tools\\tool"}},
    };
    for (const auto& c : cases) {
        auto r = cmd(c.line);
        EXPECT_EQ(argvOf(r.out), c.argv) << c.line;
    }
}

// A Linux program taken off a floppy image has no execute bit; DOS runs a program by its name
// whatever its attributes, so it runs, and running it leaves its file as it was.
TEST_F(Programs, AProgramWithoutItsExecuteBitRunsByNameAndKeepsItsMode) {
    for (const mode_t mode : {0644, 0600, 0444, 0755}) {
        ::chmod((cwd_ / "ARGS.EXE").c_str(), mode);
        auto r = cmd("ARGS x");
        EXPECT_EQ(argvOf(r.out), (Args{"ARGS", "x"})) << std::oct << mode << r.err;
        struct stat st {};
        ASSERT_EQ(::stat((cwd_ / "ARGS.EXE").c_str(), &st), 0);
        // The mask drops the file type bits, so only the permission bits are compared with the
        // mode that was set.
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
    // A script runs the same way: its interpreter reads the copy the kernel started.
    { std::ofstream(cwd_ / "SAY.COM") << "#!/bin/sh\necho said \"$1\"\n"; }
    ::chmod((cwd_ / "SAY.COM").c_str(), 0644);
    auto r = cmd("SAY it");
    EXPECT_NE(r.out.find("said it"), std::string::npos) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((cwd_ / "SAY.COM").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A drive whose file system lets no program run keeps it unrunnable, and says why.
TEST_F(Programs, ADriveMountedNoexecSaysWhyItsProgramDoesNotRun) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "unshare -m is not available";
    }
    fs::create_directories(root_ / "z/NX");
    // The shell gets the folder as $1 and the program as $2, mounts, copies the program onto the
    // new file system, then drops both and becomes the command that follows. The copy must come
    // after the mount, which would otherwise hide it. The private mount namespace keeps the mount
    // from the host and ends with the process.
    launcher_ = {"/usr/bin/unshare",
                 "-m",
                 "--propagation",
                 "private",
                 "/bin/sh",
                 "-c",
                 "mount -t tmpfs -o noexec none \"$1\" && cp \"$2\" \"$1/TOOL.EXE\" && shift 2 && "
                 "exec \"$@\"",
                 "sh",
                 (root_ / "z/NX").string(),
                 (cwd_ / "ARGS.EXE").string()};
    auto r = cmd("Z:\\NX\\TOOL");
    EXPECT_EQ(r.err, crlf({"Cannot run TOOL.EXE: its drive does not let programs run (mounted "
                           "noexec)"}));
    EXPECT_EQ(r.status, 1);
}

TEST_F(Programs, WhatCannotBeStartedIsABadCommand) {
    installArgs("z/Tools/TOOL.EXE");
    make("c/TEXT.COM", "MZ not a Linux program");
    // Each name fails for its own reason: no such file, a host command that is on no DOS path, a
    // file that is no program, a program that lies in another folder, and a .COM name that must
    // not fall back to ARGS.EXE.
    const char* lines[] = {"NOSUCH", "ls", "TEXT", "C:\\TOOL", "ARGS.COM"};
    for (const char* line : lines) {
        auto r = cmd(line + std::string(" >OUT.TXT"));
        EXPECT_EQ(r.err, crlf({"Bad command or file name"})) << line << ": shown on the screen";
        EXPECT_EQ(readWholeFile(cwd_ / "OUT.TXT"), "")
            << line << ": never in the redirected output";
        EXPECT_EQ(r.status, 1) << line;
    }
    // A drive without a disk gets its own message, and on the normal output instead of the error
    // output.
    EXPECT_EQ(cmd("A:\\ARGS").out, crlf({"Not ready reading drive A"}));
}

TEST_F(Programs, ExitStatusOfTheProgramIsPassedOn) {
    env_["ZENTIS_ARGPRINT_EXIT"] = "3";
    EXPECT_EQ(cmd("ARGS").status, 3);
}

TEST_F(Programs, LiteralPiecesArriveByteForByte) {
    const std::string nasty = "a > b.txt | c %PATH% ; d \"e\" >>f <g";
    const std::string sealed = dos::sealLiteral(nasty);
    // The sealed text is tried both as a whole argument and in the middle of one, where it must
    // join the plain text around it without splitting at its blanks or quotes.
    auto r = cmd("ARGS " + sealed + " /SUB /P:" + sealed + "x");
    EXPECT_EQ(argvOf(r.out), (Args{"ARGS", nasty, "/SUB", "/P:" + nasty + "x"}));
    EXPECT_EQ(names("c"), (Args{"ARGS.EXE"})) << "no redirection was made";
    EXPECT_EQ(cmd("ECHO " + dos::sealLiteral("x > y")).out, crlf({"x > y"}));
    EXPECT_EQ(names("c"), (Args{"ARGS.EXE"}));
}

TEST_F(Programs, PipesAndInputRedirection) {
    env_["ZENTIS_ARGPRINT_STDIN"] = "1";
    auto piped = cmd("ECHO piped text | ARGS");
    // 41524753 is "ARGS" in hex, followed by the input copied through. The blank before the pipe
    // sign belongs to ECHO's text and is kept.
    EXPECT_EQ(piped.out, "41524753\npiped text \r\n");
    make("c/In.Txt", "from file");
    EXPECT_EQ(cmd("ARGS <IN.TXT").out, "41524753\nfrom file");
    EXPECT_EQ(cmd("ARGS <NONE.TXT").out, crlf({"File not found"}));
    EXPECT_EQ(cmd("ARGS q | ARGS >result.txt").out, "");
    // The second ARGS prints its own name first and then what came through the pipe, the first
    // one's name and "q" (71), hence the repeated line.
    EXPECT_EQ(readWholeFile(cwd_ / "result.txt"), "41524753\n41524753\n71\n");
    // A pipe needs no temporary folder: one that cannot be written does not stop it.
    env_["TMPDIR"] = (root_ / "no-such-folder").string();
    EXPECT_EQ(cmd("ECHO piped text | ARGS").out, "41524753\npiped text \r\n");
}

TEST_F(Programs, BatchFileWithEchoOffGotoAndIf) {
    // The text mixes CR LF and bare LF line ends, and the label differs in case from its GOTO. The
    // literal is split after \x1a because the E and C of ECHO are hex digits and would be read
    // into the escape.
    make("c/Test.Bat",
         "@ECHO OFF\r\n"
         "ECHO start %1 %2\r\n"
         "IF NOT EXIST MISSING.TXT GOTO skip\r\n"
         "ECHO not skipped\r\n"
         ":SKIP\r\n"
         "IF EXIST dir.txt ECHO no dir.txt\r\n"
         "IF NOT EXIST dir.txt echo %0 done > Done.Txt\r\n"
         "GOTO end\r\n"
         "ECHO after goto\n"
         ":end\n"
         "ARGS %1\x1a"
         "ECHO past end of text\r\n");
    auto r = cmd("test hello \"big world\"");
    // %2 keeps its quotes when ECHO prints it. Nothing follows the output of ARGS, as the
    // end-of-file mark ends the batch in the middle of the line.
    EXPECT_EQ(r.out, crlf({"start hello \"big world\""}) + "41524753\n68656c6c6f\n");
    EXPECT_EQ(readWholeFile(cwd_ / "Done.Txt"), "test done \r\n");
}

TEST_F(Programs, BatchFileEchoesItsLines) {
    make("c/SHOW.BAT", "echo hi %1\n@echo quiet\nREM note\n");
    // A line is shown after the prompt with its parameters already filled in; the @ hides only its
    // own line, not its output.
    EXPECT_EQ(cmd("SHOW there").out,
              "C:\\>echo hi there\r\nhi there\r\nquiet\r\nC:\\>REM note\r\n");
    make("c/JUMP.BAT", "@GOTO nowhere\n@ECHO unreached\n");
    // A missing label ends the batch, so the line after the GOTO does not run.
    EXPECT_EQ(cmd("JUMP").out, crlf({"Label not found"}));
}

}  // namespace
