// A scanner killed while it deletes or moves an infected file, and the next scan: the file left
// under its private name is put back (under a name of its own when its name was taken meanwhile)
// and said so, an unfinished copy in the move folder is removed, and nothing a user made under a
// look-alike name is touched. The scanner is stopped at the very step by ZENTIS_SCANPM_TEST_KILL.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/scanpm/samples.h"
#include "tests/tools/scanpm/scanpm_process.h"

namespace {

using namespace scanpmtest;
namespace fs = std::filesystem;
using zentis::testing::readWholeFile;
using Names = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Leftovers : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.path();
        work_ = root_ / "ZENTIS";
        scanpmtest::installScanner(work_);
        settings("");
    }
    void settings(const std::string& more) {
        write("ZENTIS/ZENTIS.INI", "DRIVE_C=..\nENGINE=local\n" + more);
    }
    fs::path write(const std::string& rel, const std::string& bytes) {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static Names names(const fs::path& folder) {
        Names out;
        for (const auto& e : fs::directory_iterator(folder)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // SCANPM with `args`, stopped by force at `killAt` when given.
    Outcome scan(const std::vector<std::string>& args, const std::string& killAt = "") {
        std::vector<std::string> prefix;
        if (!killAt.empty()) {
            prefix = {"env", "ZENTIS_SCANPM_TEST_KILL=" + killAt};
        }
        std::vector<std::string> unset = {"ZENTIS_HOME", "ZENTIS_SCANPM_TEST_KILL"};
        for (char c = 'A'; c <= 'Z'; ++c) {
            unset.push_back(std::string("ZENTIS_DRIVE_") + c);
        }
        int fd = -1;
        const pid_t pid = startScanpm(work_, args, fd, prefix, unset);
        Outcome r;
        r.out = drain(fd);
        r.status = finish(pid);
        return r;
    }
    // A scan with /DEL killed with EICAR.COM aside: the one name left in C:\TREE.
    std::string killedDelete() {
        write("TREE/EICAR.COM", kEicar);
        const Outcome killed = scan({"C:\\TREE", "/DEL"}, "aside");
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out;
        const Names left = names(root_ / "TREE");
        EXPECT_EQ(left.size(), 1u);
        EXPECT_TRUE(!left.empty() && left[0].starts_with(".~scanpm.")) << left[0];
        return left.empty() ? std::string() : left[0];
    }

    zentis::testing::TempDir dir_{"scanpmleft"};
    fs::path root_, work_;
};

TEST_F(Leftovers, AFileLeftAsideIsPutBackAndReported) {
    const std::string aside = killedDelete();
    EXPECT_EQ(readWholeFile(root_ / "TREE" / aside), kEicar);
    // The next scan, without /DEL: the file is back, said so, and scanned by its extension.
    const Outcome r = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_EQ(names(root_ / "TREE"), Names{"EICAR.COM"});
    EXPECT_EQ(readWholeFile(root_ / "TREE/EICAR.COM"), kEicar);
    const std::string restored =
        "C:\\TREE\\EICAR.COM  Restored: put back under its name, left aside by a scan that was "
        "stopped";
    EXPECT_TRUE(has(r.out, restored)) << r.out;
    EXPECT_TRUE(has(readWholeFile(work_ / "SCANPM.LOG"), restored))
        << readWholeFile(work_ / "SCANPM.LOG");
    EXPECT_TRUE(has(r.out, "C:\\TREE\\EICAR.COM  Infected")) << r.out;
    // And the scan after it finds nothing more to put back.
    EXPECT_FALSE(has(scan({"C:\\TREE"}).out, "Restored")) << "put back twice";
}

TEST_F(Leftovers, AFileWhoseNameWasTakenMeanwhileGetsANameOfItsOwn) {
    const std::string aside = killedDelete();
    write("TREE/eicar.com", "the user's new file");  // the same DOS name, in other letters
    const Outcome r = scan({"C:\\TREE", "/REPORT=SCANPM.LOG"});
    EXPECT_EQ(names(root_ / "TREE"), (Names{"EICAR~1.COM", "eicar.com"}));
    EXPECT_EQ(readWholeFile(root_ / "TREE/eicar.com"), "the user's new file");
    EXPECT_EQ(readWholeFile(root_ / "TREE/EICAR~1.COM"), kEicar);
    EXPECT_TRUE(has(r.out,
                    "C:\\TREE\\EICAR~1.COM  Restored: put back as EICAR~1.COM, left aside "
                    "by a scan that was stopped (a file named EICAR.COM has come "
                    "meanwhile)"))
        << r.out;
}

// Names of a stopped scan's form that it cannot have left are not its own: left as they are.
TEST_F(Leftovers, LookAlikesAreLeftAlone) {
    write("TREE/.~scanpm.a.1.abcdefgh.NOTMINE.COM", "another inode");
    write("TREE/.~scanpm.a.zz.abcdefgh.BAD.COM", "no inode at all");
    write("Q/.~scanpm.c.1.2.3.abcdefgh", "larger than the 3 bytes it would copy");
    write("Q/.~scanpm.c.1.2.ff.abcd", "not a copy's mode");
    ::chmod((root_ / "Q/.~scanpm.c.1.2.ff.abcd").c_str(), 0644);
    const Names tree = names(root_ / "TREE"), q = names(root_ / "Q");
    const Outcome r = scan({"C:\\TREE", "/MOVE", "C:\\Q"});
    EXPECT_EQ(names(root_ / "TREE"), tree);
    EXPECT_EQ(names(root_ / "Q"), q);
    EXPECT_FALSE(has(r.out, "Restored") || has(r.out, "Removed")) << r.out;
}

// A move across file systems killed part way through the copy: the next move removes the copy,
// puts the file back and moves it whole. The move folder is a file system of its own, mounted for
// both scans in a mount namespace of theirs; what it holds is noted in files of the test folder.
TEST_F(Leftovers, AnUnfinishedCopyIsRemovedAndTheMoveDoneAgain) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting the move folder needs root";
    }
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "unshare -m is not available";
    }
    fs::create_directories(root_ / "D/Q");
    settings("DRIVE_D=" + (root_ / "D").string() + "\n");
    // Larger than one piece of the copy, so the copy is stopped half written.
    const std::string program = "MZ" + std::string(100, '\0') + kStoned + std::string(200000, 'p');
    write("TREE/STONED.EXE", program);
    const std::string script =
        "q=$1; out=$2; shift 2; mount -t tmpfs none \"$q\" || exit 99; "
        "ZENTIS_SCANPM_TEST_KILL=copy \"$@\" > \"$out/first.out\" 2>&1; echo $? > \"$out/first\"; "
        "ls -A \"$q\" > \"$out/partial\"; cat \"$q\"/.~scanpm.c.* | wc -c > \"$out/size\"; "
        "\"$@\" > \"$out/second.out\" 2>&1; ls -A \"$q\" > \"$out/after\"; "
        "cp \"$q/STONED.EXE\" \"$out/moved\"";
    const fs::path notes = root_ / "notes";
    fs::create_directories(notes);
    int fd = -1;
    const pid_t pid = startScanpm(work_, {"C:\\TREE", "/MOVE", "D:\\Q", "/REPORT=SCANPM.LOG"}, fd,
                                  {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                   script, "sh", (root_ / "D/Q").string(), notes.string()},
                                  {"ZENTIS_HOME", "ZENTIS_SCANPM_TEST_KILL"});
    const std::string said = drain(fd);
    ASSERT_NE(finish(pid), 99) << said;
    const auto note = [&](const char* name) { return readWholeFile(notes / name); };
    ASSERT_EQ(note("first"), std::to_string(128 + SIGKILL) + "\n") << note("first.out");
    EXPECT_TRUE(note("partial").starts_with(".~scanpm.c.")) << note("partial");
    EXPECT_LT(std::stoul(note("size")), program.size());
    EXPECT_GT(std::stoul(note("size")), 0u);

    const std::string second = note("second.out");
    EXPECT_TRUE(has(second, "D:\\Q  Removed: an unfinished copy left by a move that was stopped"))
        << second;
    EXPECT_TRUE(has(second, "C:\\TREE\\STONED.EXE  Restored: put back under its name")) << second;
    EXPECT_EQ(note("after"), "STONED.EXE\n");
    EXPECT_EQ(note("moved"), program);
    EXPECT_EQ(names(root_ / "TREE"), Names{});
    EXPECT_TRUE(has(readWholeFile(work_ / "SCANPM.LOG"), "Removed: an unfinished copy"));
}

}  // namespace
