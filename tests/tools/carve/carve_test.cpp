// CARVE.EXE: how a file is cut, that the pieces alone join back byte for byte, and that every
// kind of bad piece or bad argument is named and leaves no output file.
#include "tools/carve/carve.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/adapter_fixture.h"

namespace {

namespace fs = std::filesystem;
using zentis::testing::TempFolder;

// What one run gave back: its exit status and all the text it printed.
struct CarveRun {
    int status;
    std::string out;
};

// Runs CARVE inside the test process, so it sees the current folder and drive settings of the
// TempFolder alive at that moment. `args` holds no program name.
CarveRun carveWith(const std::vector<std::string>& args) {
    std::ostringstream out;
    const int status = carve::run(args, out);
    return {status, out.str()};
}

// The same seed gives the same bytes on every run, so a failure can be repeated. Different seeds
// serve where two files of one size must differ.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

// The names in the folder, so a test can tell that nothing else (no temporary file) is left.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> all;
    // Folders are listed by name too, but not entered.
    for (const auto& e : fs::directory_iterator(folder)) {
        all.push_back(e.path().filename().string());
    }
    // The order of a directory_iterator is unspecified, so the names are sorted before tests
    // compare them with a fixed list.
    std::sort(all.begin(), all.end());
    return all;
}

// Checks the arithmetic alone, without files. A file gets at least three pieces, even an empty
// one, and an empty list means that it cannot be cut within the limit.
TEST(Carve, PieceSizes) {
    // The limit counts the whole piece, header included, so `most` is the data that one full piece
    // can hold.
    const std::uint64_t k1400 = 1400 * 1024, most = k1400 - carve::kHeaderSize;
    struct Case {
        std::uint64_t file, limit;
        std::vector<std::uint64_t> sizes;
    };
    // 10 bytes divide into 4, 3 and 3: the remainder goes to the first pieces. With a limit of 32
    // bytes even 100 bytes cannot be cut. 1024 * 1000 bytes at 1024 each would take 1000 pieces
    // before the headers are even counted.
    const Case cases[] = {
        {0, k1400, {0, 0, 0}},
        {10, k1400, {4, 3, 3}},
        {3 * most, k1400, {most, most, most}},
        {3 * most + 1, k1400, {}},  // four near-equal pieces, worked out below
        {100, 32, {}},
        {1024 * 1000, 1024, {}},  // more than 999 pieces
    };
    // 3 * most + 1 bytes need four pieces of near-equal size.
    const std::uint64_t q = (3 * most + 1) / 4, r = (3 * most + 1) % 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::uint64_t> want = c.sizes;
        if (c.file == 3 * most + 1) {
            // Each of the four gets the quotient, and the first r get one byte more, so the sizes
            // add up to the file again and differ by one at most.
            want.assign(4, q);
            for (std::uint64_t i = 0; i < r; ++i) {
                ++want[i];
            }
        }
        EXPECT_EQ(carve::pieceSizes(c.file, c.limit), want);
    }
}

// The original is removed before the join, so the result can come only from the pieces. The cases
// cover files of fewer bytes than pieces, a limit without K and one in lower case.
TEST(Carve, CutsAndJoinsBackFromThePiecesAlone) {
    struct Case {
        std::size_t size;
        const char* limit;
        int pieces;
    };
    // 5000 bytes at 1K take 6 pieces and not 5, because each piece's header uses part of its 1024
    // bytes.
    const Case cases[] = {
        {0, "1400K", 3}, {1, "1400K", 3}, {2, "1400k", 3}, {300000, "100", 3}, {5000, "1K", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempFolder folder;
        const std::string bytes = randomBytes(c.size, static_cast<unsigned>(c.size));
        folder.write("av.zip", bytes);
        // The file on disk is av.zip: the name is found whatever its case, and the pieces take
        // their case from the file, as av.001.
        const CarveRun cut = carveWith({"/S", "AV.ZIP", c.limit});
        EXPECT_EQ(cut.status, 0) << cut.out;
        // A warning is expected exactly when the cut needs more than three pieces.
        EXPECT_EQ(cut.out.find("Warning") != std::string::npos, c.pieces > 3) << cut.out;
        // std::stoull stops at the K, so "1400K" and "100" both give a number of kilobytes.
        const std::uint64_t limit = std::stoull(c.limit) * 1024;
        std::vector<std::string> expected = {"av.zip"};
        for (int i = 1; i <= c.pieces; ++i) {
            // One digit after "00" is enough, as no case here has more than 6 pieces.
            const std::string name = "av.00" + std::to_string(i);
            expected.push_back(name);
            EXPECT_LE(fs::file_size(folder.path() / name), limit) << name;
        }
        std::sort(expected.begin(), expected.end());
        // The full list of names shows that there is no piece too many and no temporary file left.
        EXPECT_EQ(names(folder.path()), expected);

        fs::remove(folder.path() / "av.zip");
        const CarveRun joined = carveWith({"/j", "av.zip"});
        EXPECT_EQ(joined.status, 0) << joined.out;
        EXPECT_EQ(folder.read("av.zip"), bytes);
        // The joined file must be readable by its owner, whatever permissions it had while it was
        // being written.
        EXPECT_EQ(fs::status(folder.path() / "av.zip").permissions() & fs::perms::owner_read,
                  fs::perms::owner_read);
    }
}

// Each case cuts a good set of three, spoils it in one way and joins it. The join must fail with
// exactly the given message and leave the folder's names as they were.
TEST(Carve, BadPiecesAreNamedAndLeaveNoOutput) {
    struct Case {
        const char* name;
        std::function<void(const TempFolder&)> spoil;
        std::string message;
    };
    // Exchanges the contents and keeps the names, so each header is sound in itself but disagrees
    // with the number in its file's name.
    auto swap = [](const TempFolder& f, const char* a, const char* b) {
        const std::string x = f.read(a);
        f.write(a, f.read(b));
        f.write(b, x);
    };
    // Flips one bit. 3000 bytes make three pieces of 1000 data bytes, so offset 500 falls in the
    // data of a piece and offset 17 in its header, which are reported differently.
    auto flip = [](const TempFolder& f, const char* name, std::size_t at) {
        std::string s = f.read(name);
        s[at] = static_cast<char>(s[at] ^ 0x40);
        f.write(name, s);
    };
    const Case cases[] = {
        {"first missing", [](const TempFolder& f) { fs::remove(f.path() / "AV.001"); },
         "Piece AV.001 is missing: nothing to join\r\n"},
        {"second missing", [](const TempFolder& f) { fs::remove(f.path() / "AV.002"); },
         "Piece AV.002 is missing (piece 2 of 3)\r\n"},
        {"repeated", [](const TempFolder& f) { f.write("AV.002", f.read("AV.001")); },
         "AV.002 holds piece 1 of 3, a piece that came before\r\n"},
        {"out of order", [&](const TempFolder& f) { swap(f, "AV.002", "AV.003"); },
         "AV.002 holds piece 3 of 3: the pieces are out of order\r\n"},
        {"data damaged", [&](const TempFolder& f) { flip(f, "AV.003", 500); },
         "AV.003 is damaged (its checksum does not match)\r\n"},
        {"header damaged", [&](const TempFolder& f) { flip(f, "AV.002", 17); },
         "AV.002 is damaged (its header does not check out)\r\n"},
        {"cut short",
         [](const TempFolder& f) { f.write("AV.002", f.read("AV.002").substr(0, 900)); },
         "AV.002 is damaged (its checksum does not match)\r\n"},
        {"not a piece", [](const TempFolder& f) { f.write("AV.001", "PK\x03\x04 a zip file"); },
         "AV.001 is not a piece cut by CARVE /S\r\n"},
        {"a piece cut inside its header",
         [](const TempFolder& f) { f.write("AV.001", f.read("AV.001").substr(0, 20)); },
         "AV.001 is damaged (it is shorter than its header)\r\n"},
        {"more data than the headers declare",
         [](const TempFolder& f) {
             // One MiB more is far beyond the 3000 bytes of the whole file, so the join must
             // refuse on length, before any checksum question.
             f.write("AV.001", f.read("AV.001") + std::string(1 << 20, 'x'));
         },
         "AV.001 is damaged (it holds more than the 3000 bytes its header declares)\r\n"},
        {"a folder as a piece",
         [](const TempFolder& f) {
             // A folder has to take the exact name of the piece, so the file goes first.
             fs::remove(f.path() / "AV.002");
             fs::create_directory(f.path() / "AV.002");
         },
         "Piece AV.002 is a folder, not a piece (piece 2 of 3)\r\n"},
        {"another file's piece",
         [](const TempFolder& f) {
             fs::create_directory(f.path() / "other");
             // The other file has the same size and piece count, so the pieces differ only in what
             // ties them to their file's content.
             f.write("other/AV.ZIP", randomBytes(3000, 99));
             carveWith({"/S", "OTHER\\AV.ZIP", "1400K"});
             f.write("AV.002", f.read("other/AV.002"));
         },
         "AV.002 belongs to another file than AV.001\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.write("AV.ZIP", randomBytes(3000, 7));
        ASSERT_EQ(carveWith({"/S", "AV.ZIP", "1400K"}).status, 0);
        fs::remove(folder.path() / "AV.ZIP");
        c.spoil(folder);
        // Taken after the spoiling, so the comparison below shows both a left-over output file and
        // a piece that a failed join removed.
        const std::vector<std::string> before = names(folder.path());
        const CarveRun joined = carveWith({"/J", "AV.ZIP"});
        EXPECT_EQ(joined.status, 1);
        EXPECT_EQ(joined.out, c.message);
        EXPECT_EQ(names(folder.path()), before);
    }
}

// Covers missing, unknown, conflicting and surplus arguments, bad sizes and names that are no
// plain file. Each must end with status 1 and leave the folder's names alone.
TEST(Carve, BadArgumentsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    };
    const Case cases[] = {
        {{}, "Required parameter missing"},
        {{"/S", "AV.ZIP"}, "Required parameter missing"},
        {{"/X", "AV.ZIP"}, "Invalid switch - /X"},
        {{"/S", "/J", "AV.ZIP"}, "Only one of /S and /J can be given"},
        {{"/J", "AV.ZIP", "MORE"}, "Too many parameters - MORE"},
        {{"/S", "AV.ZIP", "0K"}, "Invalid size - 0K (kilobytes, such as 1400K)"},
        {{"/S", "AV.ZIP", "14MB"}, "Invalid size - 14MB (kilobytes, such as 1400K)"},
        {{"/S", "AV.ZIP", "-5K"}, "Invalid size - -5K (kilobytes, such as 1400K)"},
        {{"/S", "NONE.ZIP", "1400K"}, "File not found - NONE.ZIP"},
        {{"/S", "AV.*", "1400K"}, "Wildcards are not allowed - AV.*"},
        {{"/J", "NOWHERE\\AV.ZIP"}, "Path not found - NOWHERE\\AV.ZIP"},
        {{"/J", "Q:\\AV.ZIP"}, "Invalid drive specification"},
        {{"/J", "NUL"}, "NUL is a device, not a file"},
        {{"/S", "nul", "1400K"}, "NUL is a device, not a file"},
        {{"/J", "."}, ". is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        TempFolder folder;
        // AV.ZIP exists in every case, so a bad size is reported for itself and not hidden behind
        // a missing file.
        folder.write("AV.ZIP", "zip");
        const CarveRun r = carveWith(c.args);
        EXPECT_EQ(r.status, 1);
        // Only the first line is compared; what CARVE prints after it is free to change.
        EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), c.firstLine);
        EXPECT_EQ(names(folder.path()), std::vector<std::string>{"AV.ZIP"});
    }
}

// Hostile trees: links out of the drive, a second hard link to an outside file, a folder on the
// way that leads out, a pipe or a read-only file where a file is to be read or written. Nothing
// outside the drive changes, the message says what stood in the way, and a refused cut or join
// writes nothing at all.
TEST(Carve, HostileTreesChangeNothingOutsideTheDrive) {
    using Setup = std::function<void(const fs::path& drive, const fs::path& outside)>;
    // These helpers each return a setup step for a named file. They capture the pointer by value,
    // which holds because the names are string literals. Removing a name that does not exist is no
    // error, so a step works with or without a file in place.
    const auto linkOut = [](const char* name) {
        return [name](const fs::path& d, const fs::path& o) {
            fs::remove(d / name);
            fs::create_symlink(o / "x.bin", d / name);
        };
    };
    const auto hardLink = [](const char* name) {
        // A hard link shares the outside file's data, so writing into it in place would change
        // that file although no symbolic link is involved.
        return [name](const fs::path& d, const fs::path& o) {
            fs::remove(d / name);
            fs::create_hard_link(o / "x.bin", d / name);
        };
    };
    const auto fifo = [](const char* name) {
        // Opening a pipe can block until another process opens its other end, so CARVE has to
        // recognise it without waiting on it.
        return [name](const fs::path& d, const fs::path&) {
            fs::remove(d / name);
            ASSERT_EQ(::mkfifo((d / name).c_str(), 0644), 0);
        };
    };
    const auto readOnly = [](const char* name) {
        return [name](const fs::path& d, const fs::path&) {
            std::ofstream(d / name) << "old";
            // Replaces all the permission bits, leaving a file that only its owner may read.
            fs::permissions(d / name, fs::perms::owner_read);
        };
    };
    const Setup folderOut = [](const fs::path& d, const fs::path& o) {
        fs::create_directory_symlink(o / "dir", d / "SUB");
    };
    // `setup` gets the drive's folder and the outside folder; `said` need only occur somewhere in
    // the output.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Setup setup;
        int status;
        std::string said;
    };
    const std::vector<std::string> cut = {"/S", "AV.ZIP", "1400K"}, join = {"/J", "AV.ZIP"};
    // An output name that is a link is replaced, so those runs succeed. An input that leads out of
    // the drive is refused, and so are pipes on either side and read-only files where output
    // should go.
    const Case cases[] = {
        {"cut: a piece is a link out", cut, linkOut("AV.002"), 0, "cut into 3 pieces"},
        {"cut: a piece is a hard link", cut, hardLink("AV.001"), 0, "cut into 3 pieces"},
        {"cut: a pipe as the last piece", cut, fifo("AV.003"), 1,
         "AV.003 is a pipe or device, not a file: nothing was written"},
        {"cut: a read-only piece", cut, readOnly("AV.002"), 1, "Access denied - AV.002"},
        {"cut: the file is a link out", cut, linkOut("AV.ZIP"), 1,
         "Cannot read AV.ZIP: it is a link that leads out of the drive"},
        {"cut: the file is a pipe", cut, fifo("AV.ZIP"), 1,
         "Cannot read AV.ZIP: it is a pipe, not a file"},
        {"cut: a folder on the way leads out",
         {"/S", "SUB\\X.BIN", "1400K"},
         folderOut,
         1,
         "Path not found - SUB\\X.BIN"},
        {"join: the file is a link out", join, linkOut("AV.ZIP"), 0, "joined from 3 pieces"},
        {"join: the file is a hard link", join, hardLink("AV.ZIP"), 0, "joined from 3 pieces"},
        {"join: a pipe as the file", join, fifo("AV.ZIP"), 1,
         "AV.ZIP is a pipe or device, not a file: nothing was written"},
        {"join: a read-only file", join, readOnly("AV.ZIP"), 1, "Access denied - AV.ZIP"},
        {"join: a pipe as a piece", join, fifo("AV.002"), 1,
         "Piece AV.002 cannot be read: it is a pipe, not a file"},
        {"join: a piece is a link out", join, linkOut("AV.003"), 1,
         "Piece AV.003 cannot be read: it is a link that leads out of the drive"},
        {"join: a folder on the way leads out",
         {"/J", "SUB\\X.BIN"},
         folderOut,
         1,
         "Path not found - SUB\\X.BIN"},
        // Reads go through links that stay on the drive, however they get there.
        {"join: a piece is a link elsewhere on the drive", join,
         [](const fs::path& d, const fs::path&) {
             // AV.002 leads to KEPT/up, and that leads through ".." back to KEPT/AV.002. The chain
             // steps out of KEPT but stays on the drive, so the join must follow it.
             fs::create_directory(d / "KEPT");
             fs::rename(d / "AV.002", d / "KEPT/AV.002");
             fs::create_symlink("../KEPT/AV.002", d / "KEPT/up");
             fs::create_symlink("KEPT/up", d / "AV.002");
         },
         0, "joined from 3 pieces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const fs::path drive = folder.path();
        // A sibling of the temporary folder, so it lies beyond drive C:. TempFolder does not
        // remove it, hence the remove_all at the end of the loop.
        const fs::path outside = drive.string() + "-outside";
        fs::create_directories(outside / "dir");
        std::ofstream(outside / "x.bin") << "outside";
        std::ofstream(outside / "dir/X.BIN") << "outside too";
        const std::string bytes = randomBytes(3000, 5);
        folder.write("AV.ZIP", bytes);
        // A join needs a good set first. The original is removed so that the setup step alone
        // decides what stands at AV.ZIP.
        if (c.args[0] == "/J") {
            ASSERT_EQ(carveWith(cut).status, 0);
            fs::remove(drive / "AV.ZIP");
        }
        c.setup(drive, outside);
        // Both states are taken after the setup, so its own links and pipes do not count as
        // changes.
        const auto outsideBefore = adaptertest::treeState(outside);
        const auto driveBefore = adaptertest::treeState(drive);
        const CarveRun r = carveWith(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(adaptertest::treeState(outside), outsideBefore);
        // Checked for refused and successful runs alike: no temporary file or work folder may stay
        // behind.
        EXPECT_EQ(adaptertest::leftovers(drive), std::vector<std::string>{});
        if (c.status != 0) {
            EXPECT_EQ(adaptertest::treeState(drive), driveBefore) << "a refusal wrote something";
        } else {
            // What was written stands in the name's place as a file of its own.
            const std::vector<std::string> written =
                c.args[0] == "/S" ? std::vector<std::string>{"AV.001", "AV.002", "AV.003"}
                                  : std::vector<std::string>{"AV.ZIP"};
            // lstat looks at the name itself. A regular file with a single link proves that the
            // old link was replaced and not written through.
            for (const std::string& name : written) {
                struct stat st {};
                ASSERT_EQ(::lstat((drive / name).c_str(), &st), 0) << name;
                EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << name;
            }
            // Holds for both modes: a cut leaves its source unchanged, and a join restores it.
            EXPECT_EQ(folder.read("AV.ZIP"), bytes);
        }
        fs::remove_all(outside);
    }
}

// Two edges of the piece count: one more than the most CARVE cuts, and a set of one, fewer than it
// cuts itself.
TEST(Carve, WhatCannotBeCutOrJoinedIsSaidPlainly) {
    TempFolder folder;
    // One byte more than 999 pieces of 1K (less their headers) hold.
    folder.write("BIG.ZIP", std::string(999 * (1024 - carve::kHeaderSize) + 1, 'b'));
    const CarveRun tooMany = carveWith({"/S", "BIG.ZIP", "1K"});
    EXPECT_EQ(tooMany.status, 1);
    EXPECT_EQ(tooMany.out,
              "Invalid size - 1K: BIG.ZIP would need 1000 pieces, and CARVE cuts at most 999\r\n");
    // A set of one piece, as another tool of the kind may cut it, is joined and counted so.
    const std::string data = "a file in one piece";
    // With a single piece, the piece's data is the whole file, so the same checksum serves for
    // both fields of the header.
    const std::uint32_t crc = adaptertest::crc32(data);
    folder.write("ONE.001", carve::encodeHeader({1, 1, crc, data.size(), crc}) + data);
    const CarveRun one = carveWith({"/J", "ONE.ZIP"});
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_EQ(one.out, "ONE.ZIP joined from 1 piece\r\n");
    EXPECT_EQ(folder.read("ONE.ZIP"), data);
}

// A cut replaces a whole older set: the higher pieces of an older, longer cut go when they carry
// CARVE's header, and any other file of such a name stays.
TEST(Carve, ACutRemovesTheHigherPiecesOfAnOlderCut) {
    TempFolder folder;
    folder.write("AV.ZIP", randomBytes(5000, 11));
    ASSERT_EQ(carveWith({"/S", "AV.ZIP", "1K"}).status, 0);
    ASSERT_TRUE(fs::exists(folder.path() / "AV.006"));
    // An old piece whose name is in lower case must be found and removed too.
    fs::rename(folder.path() / "AV.005", folder.path() / "av.005");
    // The name fits the set, but the content has no CARVE header, so this file must survive the
    // cut.
    folder.write("AV.007", "a note of the user's, no piece");
    const std::string bytes = randomBytes(3000, 12);
    folder.write("AV.ZIP", bytes);
    const CarveRun cut = carveWith({"/S", "AV.ZIP", "1400K"});
    ASSERT_EQ(cut.status, 0) << cut.out;
    EXPECT_EQ(names(folder.path()),
              (std::vector<std::string>{"AV.001", "AV.002", "AV.003", "AV.007", "AV.ZIP"}));
    EXPECT_EQ(folder.read("AV.007"), "a note of the user's, no piece");
    fs::remove(folder.path() / "AV.ZIP");
    ASSERT_EQ(carveWith({"/J", "AV.ZIP"}).status, 0);
    EXPECT_EQ(folder.read("AV.ZIP"), bytes);
}

// A cut that cannot write a piece (the disk is full: here the kernel refuses the file size)
// leaves the older set as it was and no temporary file.
TEST(Carve, AFailedCutLeavesTheOlderSetWhole) {
    TempFolder folder;
    folder.write("AV.ZIP", randomBytes(3000, 1));
    ASSERT_EQ(carveWith({"/S", "AV.ZIP", "1400K"}).status, 0);
    // 30000 bytes make pieces of 10000 bytes and a header, well above the 5000-byte limit set in
    // the child, so the first piece already fails.
    folder.write("AV.ZIP", randomBytes(30000, 2));
    const auto before = adaptertest::treeState(folder.path());
    const std::string carveExe = (zentis::testing::binDir() / "carve").string();
    const std::string home = folder.path().string();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The cut runs in a child of its own because the file size limit would otherwise hold for the
    // test process as well.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        // The limit outlives exec, and so does an ignored SIGXFSZ. With that signal ignored, a
        // write past the limit fails with an error that CARVE can report; otherwise the signal
        // would end it. Output to the pipe is not limited.
        const struct rlimit small = {5000, 5000};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, SIG_IGN);
        ::setenv("ZENTIS_HOME", home.c_str(), 1);
        ::setenv("ZENTIS_DRIVE_C", home.c_str(), 1);
        // If the folder or the program cannot be reached, the child leaves through _exit(127) and
        // does not go on with the rest of the tests.
        if (::chdir(home.c_str()) == 0) {
            ::execl(carveExe.c_str(), "CARVE.EXE", "/S", "AV.ZIP", "1400K",
                    static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buf[256];
    // Reads until end of file, which comes only when all write ends are closed, so the parent has
    // closed its own first. Reading before waitpid also keeps the child from blocking on a full
    // pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        said.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(said, "Cannot write AV.001 (disk full?)\r\n");
    EXPECT_EQ(adaptertest::treeState(folder.path()), before);
}

// Ctrl-C, a hang-up or SIGTERM while large pieces are cut or joined: the temporary file goes and
// the program ends by the signal. The program is held still (SIGSTOP) once its temporary file
// is there, so the signal surely comes in the middle of the work.
TEST(Carve, ASignalInTheMiddleLeavesNoTemporaryFile) {
    const std::string carveExe = (zentis::testing::binDir() / "carve").string();
    const struct {
        const char* mode;
        int signal;
    } cases[] = {{"/J", SIGINT}, {"/J", SIGTERM}, {"/S", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.signal));
        TempFolder folder;
        // 48 MiB give three pieces of 16 MiB, each below 20000K. The size makes the work last long
        // enough to be interrupted.
        std::string bytes(48 << 20, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            // A cheap repeatable pattern; the multiplication is done before the shift.
            bytes[i] = static_cast<char>(i * 131 >> 7);
        }
        folder.write("AV.ZIP", bytes);
        ASSERT_EQ(carveWith({"/S", "AV.ZIP", "20000K"}).status, 0);
        if (std::string(c.mode) == "/J") {
            fs::remove(folder.path() / "AV.ZIP");
        }
        // For /J the list lacks AV.ZIP, so a half-joined file would show. For /S it holds the
        // older pieces, which must all still be there.
        const auto before = names(folder.path());
        const std::string home = folder.path().string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("ZENTIS_HOME", home.c_str(), 1);
            ::setenv("ZENTIS_DRIVE_C", home.c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            if (::chdir(home.c_str()) == 0) {
                // For a join the size argument becomes the null that ends the list, and the one
                // after it is not read.
                const bool join = std::string(c.mode) == "/J";
                ::execl(carveExe.c_str(), "CARVE.EXE", c.mode, "AV.ZIP", join ? nullptr : "20000K",
                        static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        bool caught = false;
        // Polls for a temporary file every 100 microseconds, at most 20000 times, which is about 2
        // seconds of sleep and bounds the wait if none is ever seen.
        for (int i = 0; i < 20000 && !caught; ++i) {
            if (!adaptertest::leftovers(folder.path()).empty()) {
                ::kill(pid, SIGSTOP);
                // The file may have gone between the first look and the stop, so it is looked for
                // again with the program held. If it is gone, the program runs on and the search
                // continues.
                caught = !adaptertest::leftovers(folder.path()).empty();
                if (!caught) {
                    ::kill(pid, SIGCONT);
                }
            } else {
                ::usleep(100);
            }
        }
        ::kill(pid, c.signal);
        ::kill(pid, SIGCONT);
        // A signal sent to a stopped process stays pending, so SIGCONT has to follow it before the
        // program can act and be waited for. A child that has already ended keeps its process id
        // until this wait, so the signals cannot hit another process.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Without a temporary file in sight the run proves nothing about cleaning up. The child is
        // reaped first, so skipping leaves no process behind.
        if (!caught) {
            GTEST_SKIP() << "the work ended before it could be interrupted";
        }
        // The program must die by the signal itself; catching it and exiting with a code of its
        // own would not pass.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(names(folder.path()), before);
    }
}

// Runs the built program with A: mapped to a subfolder through the environment, while the current
// folder is elsewhere. The pieces must land beside the file on A:, not in the current folder.
TEST(Carve, TheProgramCutsThroughTheDriveMap) {
    TempFolder folder;
    fs::create_directory(folder.path() / "floppy");
    folder.write("floppy/AV.ZIP", randomBytes(4000, 3));
    zentis::testing::ProcessOptions options;
    options.cwd = folder.path();
    options.env["ZENTIS_DRIVE_A"] = (folder.path() / "floppy").string();
    options.env["ZENTIS_HOME"] = folder.path().string();
    const auto carveExe = (zentis::testing::binDir() / "carve").string();
    auto r = zentis::testing::runProcess({carveExe, "/S", "A:\\AV.ZIP", "1400K"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "A:\\AV.ZIP cut into 3 pieces, AV.001 to AV.003\r\n");
    const std::string bytes = folder.read("floppy/AV.ZIP");
    fs::remove(folder.path() / "floppy/AV.ZIP");
    r = zentis::testing::runProcess({carveExe, "/J", "a:\\av.zip"}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    // The joined file takes its name as typed, in lower case, although its pieces are in upper
    // case.
    EXPECT_EQ(folder.read("floppy/av.zip"), bytes);
    // No piece of this name exists on A:, so the program must report it and exit with status 1.
    r = zentis::testing::runProcess({carveExe, "/J", "A:\\OTHER.ZIP"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Piece OTHER.001 is missing: nothing to join\r\n");
}

}  // namespace
