// What no wipe and no copy of the interpreter may destroy, whatever the drive map says: the folders
// the program runs in, the user's home, other drives, the host's own folders, file systems mounted
// below a drive, and the running interpreter and program. Each case is a drive map made by mistake,
// run through the built interpreter on a temporary machine.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "dos/settings.h"
#include "tests/env/env_guard.h"
#include "tests/support/read_file.h"
#include "tests/tools/command/command_harness.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::readWholeFile;

using commandtest::crlf;
using Names = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Wipes : public commandtest::CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // The working folder as the program leaves it, with its own interpreter.
        work_ = root_ / "work";
        for (const char* f : {"ZENTIS.EXE", "SCANPM.EXE", "AV.DAT", "PROFILE$"}) {
            make(std::string("work/") + f, f);
        }
        fs::copy_file(bin_ / "command", work_ / "COMMAND.COM");
    }
    // The settings as the program hands them down: C: is the machine's folder, A: `driveA`.
    std::string frozen(const fs::path& driveA) {
        dos::Settings s;
        s.drives[0] = driveA;
        s.drives[2] = root_;
        s.workFolders = {work_};
        return dos::freezeSettings(s);
    }
    Names workNames() {
        Names n = names("work");
        return n;
    }
    const Names kWork{"AV.DAT", "COMMAND.COM", "PROFILE$", "SCANPM.EXE", "ZENTIS.EXE"};
    fs::path work_;
    zentis::testing::EnvGuard ownEnv_;  // this process's HOME
};

// The disk menu's wipe with drive A: mapped onto the working folder, by the program's settings or
// by another folder's ZENTIS.INI found through ZENTIS_HOME: nothing of the working folder goes, and
// the refusal shows on the screen although the output goes to NUL.
TEST_F(Wipes, TheWorkingFolderIsNeverWiped) {
    struct Case {
        const char* how;
        std::map<std::string, std::string> env;
        std::string line;
    };
    const Case cases[] = {
        {"handed down by the program",
         {{"ZENTIS_SETTINGS", frozen(work_)}},
         "DELTREE /Y A:\\ >NUL"},
        {"handed down, with a pattern",
         {{"ZENTIS_SETTINGS", frozen(work_)}},
         "DELTREE /Y A:\\*.* >NUL"},
        {"handed down, folder above", {{"ZENTIS_SETTINGS", frozen(root_)}}, "DELTREE /Y A:\\ >NUL"},
        // Started from a shell with another folder's settings: the folder of the running
        // interpreter is the working folder.
        {"another folder's ZENTIS.INI", {}, "COMMAND /C DELTREE /Y A:\\ >NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        home_ = root_ / "elsewhere";
        writeOwnSettings("DRIVE_A=../work\nDRIVE_C=..\n");
        env_ = c.env;
        cwd_ = work_;
        auto r = cmd(c.line);
        EXPECT_TRUE(has(r.err, "Access denied - A:\\")) << r.err;
        EXPECT_TRUE(has(r.err, "holds the working folder; nothing deleted")) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(workNames(), kWork);
    }
}

// A drive mapped to the user's home, to a folder above another drive, or to a folder of the host:
// never wiped, each refusal on the screen.
TEST_F(Wipes, HomesOtherDrivesAndHostFoldersAreNeverWiped) {
    make("me/.bashrc", "dotfile");
    make("me/notes.txt", "notes");
    make("outer/z/keep.txt", "z");
    ownEnv_.set("HOME", (root_ / "me").string());
    struct Case {
        std::string settings;
        std::string line;
        std::string message;
    };
    const Case cases[] = {
        {"DRIVE_A=me\n", "DELTREE /Y A:\\ >NUL", "holds the user's home folder"},
        {"DRIVE_A=me\n", "DELTREE /Y A:\\*.* >NUL", "holds the user's home folder"},
        {"DRIVE_A=me\n", "DEL A:\\*.* >NUL", "holds the user's home folder"},
        {"DRIVE_A=.\n", "DELTREE /Y A:\\ME >NUL", "holds the user's home folder"},
        {"DRIVE_A=outer\nDRIVE_Q=outer/z\n", "DELTREE /Y A:\\ >NUL",
         "holds the folder of another drive"},
        {"DRIVE_A=/proc\n", "DELTREE /Y A:\\ >NUL", "is or holds a system folder of the host"},
        {"DRIVE_A=/\n", "DELTREE /Y A:\\ >NUL", "is the host's root folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings + c.line);
        writeSettings(c.settings);
        auto r = cmd(c.line, "y\n");
        EXPECT_TRUE(has(r.err, c.message + "; nothing deleted")) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readWholeFile(root_ / "me/.bashrc"), "dotfile");
        EXPECT_EQ(readWholeFile(root_ / "me/notes.txt"), "notes");
        EXPECT_EQ(readWholeFile(root_ / "outer/z/keep.txt"), "z");
    }
    // What the guard lets through is wiped as before.
    writeSettings("DRIVE_A=outer/z\n");
    EXPECT_EQ(cmd("DELTREE /Y A:\\").out, crlf({"Deleting A:\\KEEP.TXT..."}));
    EXPECT_TRUE(fs::is_empty(root_ / "outer/z"));
}

// A wipe never crosses into another file system nor empties a bind mount, even one of the same
// file system: run as root in a mount namespace of its own, so the mounts end with the test.
TEST_F(Wipes, AWipeStopsAtMountPoints) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "unshare -m is not available";
    }
    const std::string bind = "mount --bind \"$1\" \"$2\"";
    const std::string mountRefusal =
        "Access denied - A:\\MNT is a mount point or another file system";
    struct Case {
        const char* kind;
        bool working;       // the working folder is bound below A:, as the program says
        std::string mount;  // how A:\MNT is mounted: $1 the folder, $2 A:\MNT
        std::string line;
        std::string refusal;
    };
    const Case cases[] = {
        {"the working folder", true, bind, "DELTREE /Y A:\\",
         "Access denied - A:\\MNT holds the working folder"},
        {"a folder of the same file system", false, bind, "DELTREE /Y A:\\", mountRefusal},
        {"the same, by pattern", false, bind, "DELTREE /Y A:\\*.*", mountRefusal},
        {"the mount point itself", false, bind, "DELTREE /Y A:\\MNT", mountRefusal},
        {"another file system", false, "mount -t tmpfs none \"$2\" && echo t > \"$2/t.txt\"",
         "DELTREE /Y A:\\", mountRefusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const fs::path source = c.working ? work_ : root_ / "plain";
        make("plain/keep.txt", "plain");
        make("a/other.txt", "other");
        fs::create_directories(root_ / "a/MNT");
        writeSettings("DRIVE_A=a\n");
        env_.clear();
        if (c.working) {
            env_["ZENTIS_SETTINGS"] = frozen(root_ / "a");
        }
        launcher_ = {"/usr/bin/unshare",
                     "-m",
                     "--propagation",
                     "private",
                     "/bin/sh",
                     "-c",
                     c.mount + " && shift 2 && exec \"$@\"",
                     "sh",
                     source.string(),
                     (root_ / "a/MNT").string()};
        auto r = cmd(c.line);
        EXPECT_TRUE(has(r.err, c.refusal)) << r.out << r.err;
        EXPECT_FALSE(has(r.out, "Access denied")) << r.out;
        EXPECT_EQ(workNames(), kWork);
        EXPECT_EQ(readWholeFile(root_ / "plain/keep.txt"), "plain");
        EXPECT_TRUE(fs::is_directory(root_ / "a/MNT"));
        EXPECT_EQ(fs::exists(root_ / "a/other.txt"), c.line == "DELTREE /Y A:\\MNT");
    }
}

// Neither SYS, COPY nor a redirection replaces the interpreter that runs or the program's own
// executables, and SYS writes nothing at all then.
TEST_F(Wipes, TheProgramsInUseAreNeverReplaced) {
    make("sys/IO.SYS", "io");
    make("sys/MSDOS.SYS", "msdos");
    make("sys/COMMAND.COM", "other interpreter");
    make("c/NEW.COM", "new");
    make("c/ONTO.BAT", "@ECHO x > SHELL.COM\r\n@DIR >> shell.com\r\n");
    fs::copy_file(bin_ / "command", root_ / "c/SHELL.COM");
    const std::string interpreter = readWholeFile(work_ / "COMMAND.COM");
    dos::Settings s;
    s.drives[0] = work_;
    s.drives[2] = root_ / "c";
    s.sysFiles = root_ / "sys";
    s.workFolders = {work_};
    env_["ZENTIS_SETTINGS"] = dos::freezeSettings(s);
    struct Case {
        const char* line;
        std::string out;
    };
    const Case cases[] = {
        {"SYS A:",
         crlf({"Access denied - COMMAND.COM is a program in use; no system transferred"})},
        {"COPY C:\\NEW.COM A:\\COMMAND.COM",
         crlf({"Access denied - COMMAND.COM is a program in use; not replaced",
               "        0 file(s) copied"})},
        {"COPY C:\\NEW.COM A:\\zentis.exe",
         crlf({"Access denied - ZENTIS.EXE is a program in use; not replaced",
               "        0 file(s) copied"})},
        // The interpreter that runs, whatever its name and folder.
        {"SHELL /C COPY NEW.COM SHELL.COM",
         crlf({"Access denied - SHELL.COM is a program in use; not replaced",
               "        0 file(s) copied"})},
        // Output redirected onto one of them is refused as a copy onto it is.
        {"ECHO x > A:\\ZENTIS.EXE", crlf({"Access denied"})},
        {"ECHO x >> A:\\zentis.exe", crlf({"Access denied"})},
        {"DIR > A:\\COMMAND.COM", crlf({"Access denied"})},
        {"DIR >> A:\\COMMAND.COM", crlf({"Access denied"})},
        // Redirected by the interpreter that runs from SHELL.COM (a batch file it runs).
        {"SHELL /C ONTO", crlf({"Access denied", "Access denied"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd(c.line).out, c.out) << c.line;
    }
    EXPECT_EQ(workNames(), kWork);
    EXPECT_EQ(readWholeFile(work_ / "COMMAND.COM"), interpreter);
    EXPECT_EQ(readWholeFile(work_ / "ZENTIS.EXE"), "ZENTIS.EXE");
    EXPECT_EQ(readWholeFile(root_ / "c/SHELL.COM"), interpreter);
    // Other files are copied as before.
    EXPECT_EQ(cmd("COPY C:\\NEW.COM A:\\SCANPM.EXE").out, crlf({"        1 file(s) copied"}));
}

}  // namespace
