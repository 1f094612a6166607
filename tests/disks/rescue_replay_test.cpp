// The proof that the rescue set works: the program, driven through its screens in a real
// terminal, writes the three AV disks and the boot disk into drive A:'s folder (each disk saved
// away as its prompt asks for the next); then the boot is replayed under the interpreter with
// Z: as the RAM drive, the disks put into A:'s folder as COPYF.BAT asks for them, and the program
// started from Z: is driven to its main menu and out. Z: must then hold the program, the scanner
// and every DAT file byte for byte, and each disk must fit a floppy and become an image that
// lists the same files.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/read_file.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::ProcessOptions;
using zentis::testing::readWholeFile;
using zentis::testing::runProcess;
using zentis::testing::TempFolder;
using zentis::testing::Tmux;

constexpr auto kWait = std::chrono::seconds(30);
// A 1.44 MB FAT12 floppy: 2847 clusters of 512 bytes for files, 224 entries in the root folder.
constexpr std::uintmax_t kFloppyBytes = 2847 * 512;

// Whether the file `copy` holds exactly the bytes of `original`, as a result that names both.
::testing::AssertionResult sameBytes(const fs::path& copy, const fs::path& original) {
    if (!fs::exists(copy)) {
        return ::testing::AssertionFailure() << copy << " is missing";
    }
    if (readWholeFile(copy) != readWholeFile(original)) {
        return ::testing::AssertionFailure() << copy << " differs from " << original;
    }
    return ::testing::AssertionSuccess();
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// Takes the disk out of drive A: and keeps it as `to`.
void saveDisk(const fs::path& driveA, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(driveA)) {
        fs::rename(e.path(), to / e.path().filename());
    }
}

// Puts a saved disk into drive A:.
void insertDisk(const fs::path& disk, const fs::path& driveA) {
    for (const auto& e : fs::directory_iterator(driveA)) {
        fs::remove_all(e.path());
    }
    for (const auto& e : fs::directory_iterator(disk)) {
        fs::copy(e.path(), driveA / e.path().filename());
    }
}

std::string shellWord(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The processes below `top` (and `top` itself), from the parent links in /proc.
std::vector<pid_t> processTree(pid_t top) {
    std::vector<pid_t> tree{top};
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].push_back(static_cast<pid_t>(std::stol(name)));
    }
    for (size_t i = 0; i < tree.size(); ++i) {
        for (pid_t child : children[tree[i]]) {
            tree.push_back(child);
        }
    }
    return tree;
}

// What the processes below `top` hold on the folder `drive` (or below it): open handles, current
// and root folders, mapped files.
std::vector<std::string> holdersOf(pid_t top, const fs::path& drive) {
    const std::string a = fs::weakly_canonical(drive).string();
    const auto on = [&](std::string target) {
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
            target.resize(target.size() - deleted.size());
        }
        return target == a || target.rfind(a + "/", 0) == 0;
    };
    std::vector<std::string> held;
    std::error_code ec;
    for (pid_t pid : processTree(top)) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        for (const auto& e : fs::directory_iterator(proc / "fd", ec)) {
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && on(target)) {
                held.push_back(std::to_string(pid) + " fd " + target);
            }
        }
        for (const char* link : {"cwd", "root"}) {
            const std::string target = fs::read_symlink(proc / link, ec).string();
            if (!ec && on(target)) {
                held.push_back(std::to_string(pid) + " " + link + " " + target);
            }
        }
        std::ifstream maps(proc / "maps");
        for (std::string line; std::getline(maps, line);) {
            const size_t slash = line.find('/');
            if (slash != std::string::npos && on(line.substr(slash))) {
                held.push_back(std::to_string(pid) + " maps " + line.substr(slash));
            }
        }
    }
    return held;
}

// Copies what is on the disk in drive A: to `to`, leaving the disk as it is.
void copyDisk(const fs::path& driveA, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(driveA)) {
        fs::copy(e.path(), to / e.path().filename());
    }
}

struct Machine {
    TempFolder root;
    fs::path c = root.path() / "C", work = c / "ZENTIS", windows = c / "WINDOWS";
    fs::path system = root.path() / "SYSTEM", a = root.path() / "A", z = root.path() / "Z";
    fs::path disks = root.path() / "disks", eicar = c / "SAMPLES";

    explicit Machine(const std::string& dosVersion) {
        for (const auto& p : {work, windows / "COMMAND" / "EBD", system, a, z, disks, eicar}) {
            fs::create_directories(p);
        }
        zentis::testing::makeWorkingFolder(work);
        std::ofstream(work / "ZENTIS.INI") << "DRIVE_C=..\nDRIVE_A=../../A\nSYSFILES=../../SYSTEM\n"
                                           << "DOS_VERSION=" << dosVersion << "\n";
        // The DAT set make-folder installs, one of its files named in small letters: every DAT
        // file must reach the RAM drive whatever the case of its name.
        fs::rename(work / "EICAR.DAT", work / "eicar.dat");
        // ...and one that shares its name with the set's work files AV.ZIP, AV.001, ...: clearing
        // those away must leave it in the working folder and in the set.
        fs::rename(work / "DEMO.DAT", work / "AV.DAT");
        std::ofstream(eicar / "EICAR.COM")
            << "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

        // The Windows folder and the system files; their COMMAND.COM is the interpreter, without
        // debugging information so that it fits the floppy.
        const std::string command = (zentis::testing::binDir() / "command").string();
        for (const auto& to : {system / "COMMAND.COM", windows / "COMMAND/EBD/COMMAND.COM"}) {
            runProcess({"/usr/bin/strip", "--strip-debug", "-o", to.string(), command});
        }
        fs::copy(zentis::testing::binDir() / "smartdrv", windows / "SMARTDRV.EXE");
        std::ofstream(windows / "HIMEM.SYS") << "memory manager\r\n";
        std::ofstream(windows / "COMMAND/EBD/IO.SYS") << "kernel\r\n";
        std::ofstream(system / "IO.SYS") << "kernel\r\n";
        std::ofstream(system / "MSDOS.SYS") << ";format\r\n";
    }

    // The user's way through the screens: the AV disk set, then the boot disk, then out. At each
    // prompt for a disk `change` is called with the name the disk in the drive is kept as (empty
    // where it is not kept) and the program's process.
    using DiskChange = std::function<void(const std::string& keptAs, pid_t program)>;
    void makeDisks(const std::string& windowsName, const DiskChange& change) {
        Tmux tmux((work / "ZENTIS.EXE").string(), 80, 25, work);
        ASSERT_TRUE(tmux.waitForAt(15, 28, "Create Emergency disk set", kWait));
        const pid_t program = tmux.panePid();
        tmux.sendKeys({"c"});
        ASSERT_TRUE(tmux.waitForAt(22, 20, "Emergency boot disk set creation", kWait));
        change("", program);
        tmux.sendKeys({"a"});
        ASSERT_TRUE(tmux.waitFor("PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT", kWait));
        change("", program);
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("INSERT DISK LABELED AV002", kWait));
        change("AV001", program);
        tmux.sendKeys({"Space"});
        ASSERT_TRUE(tmux.waitFor("INSERT DISK LABELED AV003", kWait));
        change("AV002", program);
        tmux.sendKeys({"Down"});
        ASSERT_TRUE(tmux.waitFor("AV DISK CREATION COMPLETED", kWait));
        change("AV003", program);
        tmux.sendKeys({"x"});
        ASSERT_TRUE(tmux.waitForAt(22, 20, "Emergency boot disk set creation", kWait));
        tmux.sendKeys({"b"});
        ASSERT_TRUE(tmux.waitFor("INSERT A FORMATTED DISK IN DRIVE A:", kWait));
        std::ofstream(a / "STALE.TXT") << "the disk taken out at the boot disk's prompt";
        change("", program);
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("FINISHED BOOT DISK CREATION", kWait));
        EXPECT_TRUE(tmux.waitForAt(6, 26, "FOR " + windowsName, kWait));
        change("BOOT", program);
        tmux.sendKeys({"x"});
        ASSERT_TRUE(tmux.waitForAt(22, 20, "Emergency boot disk set creation", kWait));
        tmux.sendKeys({"e"});
        ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu", kWait));
        tmux.sendKeys({"e"});
        ASSERT_TRUE(tmux.waitFor("Program terminated", kWait));
    }

    // The same way, each disk taken out of the folder as its prompt asks for the next.
    void makeDisks(const std::string& windowsName) {
        Tmux tmux((work / "ZENTIS.EXE").string(), 80, 25, work);
        ASSERT_TRUE(tmux.waitForAt(15, 28, "Create Emergency disk set", kWait));
        tmux.sendKeys({"c"});
        ASSERT_TRUE(tmux.waitForAt(22, 20, "Emergency boot disk set creation", kWait));
        tmux.sendKeys({"a"});
        ASSERT_TRUE(tmux.waitFor("PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT", kWait));
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("INSERT DISK LABELED AV002", kWait));
        saveDisk(a, disks / "AV001");
        tmux.sendKeys({"Space"});
        ASSERT_TRUE(tmux.waitFor("INSERT DISK LABELED AV003", kWait));
        saveDisk(a, disks / "AV002");
        tmux.sendKeys({"Down"});
        ASSERT_TRUE(tmux.waitFor("AV DISK CREATION COMPLETED", kWait));
        saveDisk(a, disks / "AV003");
        tmux.sendKeys({"x"});
        ASSERT_TRUE(tmux.waitForAt(22, 20, "Emergency boot disk set creation", kWait));
        tmux.sendKeys({"b"});
        ASSERT_TRUE(tmux.waitFor("INSERT A FORMATTED DISK IN DRIVE A:", kWait));
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("FINISHED BOOT DISK CREATION", kWait));
        EXPECT_TRUE(tmux.waitForAt(6, 26, "FOR " + windowsName, kWait));
        saveDisk(a, disks / "BOOT");
        tmux.sendKeys({"x"});
        ASSERT_TRUE(tmux.waitForAt(22, 20, "Emergency boot disk set creation", kWait));
        tmux.sendKeys({"e"});
        ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu", kWait));
        tmux.sendKeys({"e"});
        ASSERT_TRUE(tmux.waitFor("Program terminated", kWait));
    }

    // The boot from the boot disk: AUTOEXEC.BAT under the interpreter, with Z: as the RAM drive.
    void replayBoot(const std::string& dosVersion) {
        insertDisk(disks / "BOOT", a);
        const fs::path home = root.path() / "boot-home";  // no settings file: the map is the boot's
        fs::create_directories(home);
        const std::string line =
            "env -u COMSPEC ZENTIS_HOME=" + shellWord(home) + " ZENTIS_DRIVE_A=" + shellWord(a) +
            " ZENTIS_DRIVE_C=" + shellWord(c) + " ZENTIS_DRIVE_Z=" + shellWord(z) +
            " ZENTIS_DOS_VERSION=" + dosVersion + " ./COMMAND.COM /C AUTOEXEC.BAT";
        Tmux tmux(line, 80, 25, a);
        // With the boot disk still in the drive, the first disk is asked for again.
        // The screen after the key is the one before it, so the prompt is looked for in what the
        // batch writes after the key.
        ASSERT_TRUE(tmux.waitFor("INSERT DISK AV001 AND THEN", kWait));
        tmux.recordOutput(root.path() / "asked-again");
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitForRecorded("INSERT DISK AV001 AND THEN", kWait));
        EXPECT_FALSE(fs::exists(z / "AV.001"));
        const char* disks3[] = {"AV001", "AV002", "AV003"};
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                ASSERT_TRUE(
                    tmux.waitFor(std::string("INSERT DISK ") + disks3[i] + " AND THEN", kWait));
            }
            insertDisk(disks / disks3[i], a);
            tmux.sendKeys({"Enter"});
        }
        ASSERT_TRUE(tmux.waitFor("INSERT BOOT DISK AND THEN", kWait));
        insertDisk(disks / "BOOT", a);
        tmux.sendKeys({"Enter"});
        // The program, started from the RAM drive, reaches its main menu; E leaves it.
        ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu", kWait));
        tmux.sendKeys({"e"});
        ASSERT_TRUE(tmux.waitFor("THE REPORT FILE IS IN VOLATILE MEMORY", kWait));
    }

    void checkDisk(const std::string& name, const std::set<std::string>& files) {
        SCOPED_TRACE(name);
        const fs::path disk = disks / name;
        EXPECT_EQ(namesIn(disk), files);
#ifndef ZENTIS_INSTRUMENTED_PROGRAMS
        std::uintmax_t used = 0;
        for (const auto& e : fs::directory_iterator(disk)) {
            used += (fs::file_size(e.path()) + 511) / 512 * 512;
        }
        EXPECT_LE(used, kFloppyBytes);
        const fs::path image = disks / (name + ".IMG");
        const auto r = runProcess({"/bin/bash",
                                   (zentis::testing::sourceDir() / "scripts/floppy-image").string(),
                                   disk.string(), image.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        ProcessOptions options;
        options.env["MTOOLS_SKIP_CHECK"] = "1";
        const auto listing =
            runProcess({"/usr/bin/mdir", "-b", "-i", image.string(), "::"}, options);
        std::set<std::string> listed;
        std::istringstream in(listing.out);
        for (std::string l; std::getline(in, l);) {
            listed.insert(l.substr(l.find('/') + 1));
        }
        EXPECT_EQ(listed, files);
#endif
    }
};

void rescueSetWorks(const std::string& dosVersion, const std::string& windowsName) {
    if (!Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
#ifdef ZENTIS_INSTRUMENTED_PROGRAMS
    // The program refuses a set that does not fit three floppies, and instrumented programs are
    // several times their shipped size: the set is made and booted from the optimised programs
    // (the .OptimisedPrograms run of this test).
    GTEST_SKIP() << "instrumented programs do not fit three floppies; the optimised programs' "
                    "run makes and boots the set";
#endif
    Machine m(dosVersion);
    m.makeDisks(windowsName);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const bool me = windowsName == "WIN ME";
    m.checkDisk("AV001", {"AV.001", "COPYF.BAT"});
    m.checkDisk("AV002", {"AV.002", "COPYF.BAT"});
    m.checkDisk("AV003", {"AV.003", "COPYF.BAT"});
    m.checkDisk("BOOT",
                {"AUTOEXEC.BAT", "CARVE.EXE", "COMMAND.COM", "CONFIG.SYS", "COPYF.BAT", "HIMEM.SYS",
                 "IO.SYS", "MSDOS.SYS", "SMARTDRV.EXE", "UNZIP.EXE", "XMSDSK.EXE"});
    EXPECT_EQ(readWholeFile(m.disks / "BOOT/CONFIG.SYS").size(), me ? 63u : 94u);
    EXPECT_EQ(readWholeFile(m.disks / "BOOT/MSDOS.SYS"), ";format\r\n");
    EXPECT_FALSE(fs::exists(m.work / "MSDOS.SYS"));
    // SYS A: and the Windows ME files leave the same attributes: IO.SYS and MSDOS.SYS read-only.
    const auto writable = [&](const char* name) {
        return (fs::status(m.disks / "BOOT" / name).permissions() & fs::perms::owner_write) !=
               fs::perms::none;
    };
    EXPECT_FALSE(writable("IO.SYS"));
    EXPECT_FALSE(writable("MSDOS.SYS"));
    EXPECT_TRUE(writable("COMMAND.COM"));

    m.replayBoot(dosVersion);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    std::set<std::string> dats;
    for (const auto& e : fs::directory_iterator(m.work)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::toupper);
        if (ext == ".DAT") {
            dats.insert(e.path().filename().string());
        }
    }
    EXPECT_TRUE(sameBytes(m.z / "AVPROG.EXE", m.work / "ZENTIS.EXE"));
    EXPECT_TRUE(sameBytes(m.z / "SCANPM.EXE", m.work / "SCANPM.EXE"));
    ASSERT_GE(dats.size(), 2u);
    EXPECT_EQ(dats.count("AV.DAT"), 1u);
    for (const auto& dat : dats) {
        EXPECT_TRUE(sameBytes(m.z / dat, m.work / dat));
    }
    for (const char* gone : {"AV.ZIP", "AV.001", "AV.002", "AV.003"}) {
        EXPECT_FALSE(fs::exists(m.z / gone)) << gone;
    }

    // The scanner on the RAM drive finds the test file with the DAT files that came with it.
    ProcessOptions options;
    options.cwd = m.z;
    options.env = {{"ZENTIS_HOME", m.z.string()},
                   {"ZENTIS_DRIVE_C", m.c.string()},
                   {"ZENTIS_DRIVE_Z", m.z.string()},
                   {"COMSPEC", "Z:\\COMMAND.COM"}};
    runProcess({(m.z / "COMMAND.COM").string(), "/C", "SCANPM C:\\SAMPLES /VID /REPORT=SCANPM.LOG"},
               options);
    EXPECT_NE(readWholeFile(m.z / "SCANPM.LOG")
                  .find("C:\\SAMPLES\\EICAR.COM  Infected: Eicar-Test-Signature"),
              std::string::npos)
        << readWholeFile(m.z / "SCANPM.LOG");
}

TEST(RescueSet, BuiltAndBootedOnWindows98) {
    rescueSetWorks("4.10.2222", "WIN 9x");
}

TEST(RescueSet, BuiltAndBootedOnWindowsMe) {
    rescueSetWorks("4.90.3000", "WIN ME");
}

// Drive A: a real disk: a tmpfs mounted at the folder DRIVE_A names (a floppy or a stick), or a
// plain folder that a desktop removes when the disk is taken out and makes again for the next. At
// every prompt nothing of the program or its children lies on A:, so the disk can be unmounted
// (umount without -l) and another mounted; each disk then holds its own piece, and the boot disk
// lands on the disk put in at its prompt.
class ChangedDisks : public ::testing::TestWithParam<bool> {
  protected:
    void TearDown() override {
        if (mounted_ && machine_) {
            ::umount2(machine_->a.c_str(), MNT_DETACH);
        }
    }
    // The machine, with a first disk in drive A:; the test is skipped where it cannot be.
    void start() {
        mounted_ = GetParam();
        if (!Tmux::available()) {
            GTEST_SKIP() << "tmux is not installed";
        }
#ifdef ZENTIS_INSTRUMENTED_PROGRAMS
        GTEST_SKIP() << "instrumented programs do not fit three floppies; the optimised programs' "
                        "run makes the set on changed disks";
#endif
        if (mounted_) {
            if (::geteuid() != 0) {
                GTEST_SKIP() << "mounting a disk needs root";
            }
            // This test's process and everything it starts (the tmux server, the program) get a
            // mount namespace of their own, so the disks are seen nowhere else.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                GTEST_SKIP() << "no mount namespace of its own (unshare -m): "
                             << std::strerror(errno);
            }
        }
        machine_.emplace("4.10.2222");
        insert();
    }
    bool started() {
        start();
        return !IsSkipped() && !HasFatalFailure();
    }
    // A disk into the drive: a new tmpfs mounted at A:'s folder (made again first, as a desktop
    // does), or the folder made again.
    void insert() {
        fs::create_directory(machine_->a);
        if (mounted_) {
            ASSERT_EQ(::mount("disk", machine_->a.c_str(), "tmpfs", 0, "size=4m"), 0)
                << std::strerror(errno);
        }
    }
    // The disk out of the drive: unmounted (which fails while anything holds it), or its folder
    // removed.
    void takeOut() {
        if (mounted_) {
            ASSERT_EQ(::umount2(machine_->a.c_str(), 0), 0) << "umount: " << std::strerror(errno);
            // With nothing mounted the folder is an ordinary one: no disk is in the drive.
            fs::remove(machine_->a);
        } else {
            fs::remove_all(machine_->a);
        }
    }
    bool mounted_ = false;
    std::optional<Machine> machine_;
};

TEST_P(ChangedDisks, EachPromptTakesANewDisk) {
    if (!started()) {
        return;
    }
    Machine& m = *machine_;
    int changes = 0;
    m.makeDisks("WIN 9x", [&](const std::string& keptAs, pid_t program) {
        SCOPED_TRACE("at the prompt after " + (keptAs.empty() ? "a screen" : keptAs));
        EXPECT_EQ(holdersOf(program, m.a), std::vector<std::string>{});
        if (!keptAs.empty()) {
            copyDisk(m.a, m.disks / keptAs);
        }
        takeOut();
        insert();
        ++changes;
    });
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(changes, 7);
    m.checkDisk("AV001", {"AV.001", "COPYF.BAT"});
    m.checkDisk("AV002", {"AV.002", "COPYF.BAT"});
    m.checkDisk("AV003", {"AV.003", "COPYF.BAT"});
    m.checkDisk("BOOT",
                {"AUTOEXEC.BAT", "CARVE.EXE", "COMMAND.COM", "CONFIG.SYS", "COPYF.BAT", "HIMEM.SYS",
                 "IO.SYS", "MSDOS.SYS", "SMARTDRV.EXE", "UNZIP.EXE", "XMSDSK.EXE"});
    for (const char* piece : {"AV.001", "AV.002", "AV.003"}) {
        EXPECT_TRUE(sameBytes(m.disks / (std::string("AV00") + piece[5]) / piece, m.work / piece));
    }
}

// No disk in the drive when the key is pressed: the disk is asked for again, and the one put in
// at that prompt is the one written.
TEST_P(ChangedDisks, ADiskPutInAfterAFailedWriteIsUsed) {
    if (!started()) {
        return;
    }
    Machine& m = *machine_;
    Tmux tmux((m.work / "ZENTIS.EXE").string(), 80, 25, m.work);
    ASSERT_TRUE(tmux.waitForAt(15, 28, "Create Emergency disk set", kWait));
    tmux.sendKeys({"c"});
    ASSERT_TRUE(tmux.waitForAt(22, 20, "Emergency boot disk set creation", kWait));
    tmux.sendKeys({"a"});
    ASSERT_TRUE(tmux.waitFor("PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT", kWait));
    tmux.sendKeys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("INSERT DISK LABELED AV002", kWait));
    takeOut();
    tmux.sendKeys({"Space"});
    ASSERT_TRUE(tmux.waitForAt(10, 22, "DISK AV002 COULD NOT BE WRITTEN", kWait));
    EXPECT_EQ(holdersOf(tmux.panePid(), m.a), std::vector<std::string>{});
    insert();
    tmux.sendKeys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("INSERT DISK LABELED AV003", kWait));
    EXPECT_EQ(namesIn(m.a), (std::set<std::string>{"AV.002", "COPYF.BAT"}));
    EXPECT_TRUE(sameBytes(m.a / "AV.002", m.work / "AV.002"));
}

INSTANTIATE_TEST_SUITE_P(Disks, ChangedDisks, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Mounted" : "PlainFolder";
                         });

// A DAT set of 4.6 MB that does not compress: the archive needs a fourth disk, which the boot
// batch never asks for, so the program says so before anything is cut and leaves drive A: alone.
TEST(RescueSet, ASetTooBigForThreeDisksIsRefused) {
    if (!Tmux::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Machine m("4.10.2222");
    std::string noise(4823450, '\0');
    std::mt19937 random(7);
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<char>(random()); });
    std::ofstream(m.work / "BIG.DAT", std::ios::binary) << noise;
    std::ofstream(m.a / "OLD.TXT") << "the disk as it was";

    Tmux tmux((m.work / "ZENTIS.EXE").string(), 80, 25, m.work);
    ASSERT_TRUE(tmux.waitForAt(15, 28, "Create Emergency disk set", kWait));
    tmux.sendKeys({"c"});
    ASSERT_TRUE(tmux.waitForAt(22, 20, "Emergency boot disk set creation", kWait));
    tmux.sendKeys({"a"});
    ASSERT_TRUE(
        tmux.waitForAt(10, 12, "AV FILES DO NOT FIT ON THREE DISKS - NO DISK WAS WRITTEN", kWait));
    EXPECT_TRUE(tmux.waitForAt(12, 12, "AV.ZIP IS ", kWait));
    EXPECT_TRUE(tmux.waitFor(" KB; THREE DISKS HOLD 4199 KB", kWait));
    EXPECT_TRUE(tmux.waitForAt(14, 29, "PRESS ANY KEY", kWait));
    tmux.sendKeys({"Enter"});
    ASSERT_TRUE(tmux.waitForAt(22, 20, "Emergency boot disk set creation", kWait));
    EXPECT_EQ(namesIn(m.a), std::set<std::string>{"OLD.TXT"});
    EXPECT_TRUE(fs::exists(m.work / "AV.ZIP"));
    EXPECT_FALSE(fs::exists(m.work / "AV.001"));
    EXPECT_TRUE(fs::exists(m.work / "ZENTIS.EXE"));
    tmux.sendKeys({"e"});
    ASSERT_TRUE(tmux.waitForAt(5, 20, "Press a letter key to select from menu", kWait));
    tmux.sendKeys({"e"});
    EXPECT_TRUE(tmux.waitFor("Program terminated", kWait));
}

}  // namespace
