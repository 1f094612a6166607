// Deleting and moving infected files: nothing but the scanned file is ever touched, and a move
// never replaces a file already in the folder, on one file system or across two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tools/scanpm/actions.h"

namespace scanpm {
namespace {

namespace fs = std::filesystem;
using dos::host::Fd;
using dos::host::Place;
using zentis::testing::readWholeFile;

// Fixture for the tests that touch real files. A scanned file is known by the device and inode
// that statOf reads, and it is handed to the code under test as a Place, an open folder plus a
// bare name, together with those two numbers.
class Actions : public ::testing::Test {
  protected:
    fs::path write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Follows links, so for a link it gives the identity of the target. A failure is recorded but
    // does not stop the test.
    static struct stat statOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st;
    }
    static Fd folder(const fs::path& p) {
        fs::create_directories(p);
        return Fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // Goes through folder(), so the parent is created if missing, while the file itself need not
    // exist. That lets a test name a file that is already gone.
    static Place placeOf(const fs::path& file) {
        return Place{folder(file.parent_path()), file.filename().string()};
    }
    // Every name in `folder`, hidden ones included.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            out.push_back(e.path().filename().string());
        }
        // Directory order is unspecified, so the names are sorted for comparison. The order is by
        // byte, capitals before small letters: "EICAR.COM", "Eicar~1.Com", "eicar~2.com".
        std::sort(out.begin(), out.end());
        return out;
    }
    // Reads the identity right before moving, so it always matches the file. A test that needs an
    // outdated identity calls MoveFolder itself.
    MoveResult move(const fs::path& file, const fs::path& into) {
        const auto st = statOf(file);
        MoveFolder target(folder(into));
        return target.move(placeOf(file), st.st_dev, st.st_ino);
    }

    zentis::testing::TempDir dir_{"scanpmact"};
    // Initialised from dir_, which must therefore stay declared above it.
    fs::path root_ = dir_.path();
    std::optional<zentis::testing::TempDir> other_;  // a folder on another file system
};

TEST(NumberedName, ShortensTheBaseSoTheNumberFitsEightCharacters) {
    struct Case {
        const char* name;
        unsigned long n;
        std::optional<std::string> expected;
    };
    // The tilde and digits take their room from the base, and the extension stays whole: "~100"
    // uses four of the eight, leaving "EICA". Eight digits plus the tilde make nine, so 10000000
    // has no name. Number 0 leaves the name alone, and a leading dot starts a base, not an
    // extension. The eight are counted in bytes, but a character is not split: three two-byte
    // letters and "~1" fill them.
    const Case cases[] = {
        {"EICAR.COM", 0, "EICAR.COM"},
        {"EICAR.COM", 1, "EICAR~1.COM"},
        {"eicar.com", 99, "eicar~99.com"},
        {"EICAR.COM", 100, "EICA~100.COM"},
        {"EICAR.COM", 10000, "EI~10000.COM"},
        {"EICAR.COM", 9999999, "~9999999.COM"},
        {"EICAR.COM", 10000000, std::nullopt},
        {"LONGFILENAME.TEXT", 3, "LONGFI~3.TEXT"},
        {"NOEXT", 2, "NOEXT~2"},
        {".PROFILE", 1, ".PROFI~1"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.TXT", 1, "\xc3\xa9\xc3\xa9\xc3\xa9~1.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.n));
        EXPECT_EQ(numberedName(c.name, c.n), c.expected);
    }
}

TEST_F(Actions, MoveTakesTheNextFreeNameInAnyLetterCase) {
    // On DOS EICAR.COM and eicar.com are one name: the user's files keep theirs.
    const fs::path file = write(root_ / "TREE/eicar.com", "infected");
    write(root_ / "INFECTED/EICAR.COM", "first");
    write(root_ / "INFECTED/Eicar~1.Com", "second");
    const MoveResult r = move(file, root_ / "INFECTED");
    EXPECT_EQ(r.error, "");
    // Numbers 0 and 1 are taken in other letter case, so 2 is the first free one. The new name
    // keeps the scanned file's own spelling.
    EXPECT_EQ(r.name, "eicar~2.com");
    EXPECT_EQ(readWholeFile(root_ / "INFECTED/EICAR.COM"), "first");
    EXPECT_EQ(readWholeFile(root_ / "INFECTED/Eicar~1.Com"), "second");
    EXPECT_EQ(readWholeFile(root_ / "INFECTED/eicar~2.com"), "infected");
    EXPECT_EQ(names(root_ / "INFECTED"),
              (std::vector<std::string>{"EICAR.COM", "Eicar~1.Com", "eicar~2.com"}));
    EXPECT_EQ(names(root_ / "TREE"), std::vector<std::string>{});
}

TEST_F(Actions, ManyFilesOfOneNameAllFindAName) {
    // Past a thousand: every file gets a name of its own, none is overwritten.
    constexpr int kFiles = 1100;
    // One MoveFolder serves the whole loop, so names given earlier must count as taken in later
    // moves.
    MoveFolder target(folder(root_ / "Q"));
    std::set<std::string> given;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file =
            write(root_ / ("D" + std::to_string(i)) / "EICAR.COM", "infected " + std::to_string(i));
        const auto st = statOf(file);
        const MoveResult r = target.move(placeOf(file), st.st_dev, st.st_ino);
        ASSERT_EQ(r.error, "") << i;
        given.insert(r.name);
        EXPECT_EQ(readWholeFile(root_ / "Q" / r.name), "infected " + std::to_string(i));
    }
    EXPECT_EQ(given.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(names(root_ / "Q").size(), static_cast<size_t>(kFiles));
    // The first file keeps the plain name, so 1100 files use the numbers 0 to 1099. The base loses
    // one more letter when the number reaches four digits.
    EXPECT_TRUE(given.count("EICA~999.COM") && given.count("EIC~1099.COM"));
}

TEST_F(Actions, MoveAcrossFileSystemsKeepsModeAndTimes) {
    other_.emplace("scanpmact", "/dev/shm");
    const fs::path other = other_->path();
    const fs::path file = write(root_ / "EICAR.COM", std::string(200000, 'v'));
    write(other / "EICAR.COM", "kept");
    // On one file system the move would not have to cross a boundary, and the test would prove
    // nothing.
    if (statOf(other).st_dev == statOf(file).st_dev) {
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system here";
    }
    ASSERT_EQ(::chmod(file.c_str(), 04751), 0);
    // Access time first, then modification time. They are set after the content is written, since
    // writing would change them.
    const timespec times[2] = {{1000000000, 5}, {1100000000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const MoveResult r = move(file, other);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.name, "EICAR~1.COM");
    // Read before the content is, because reading the file may update its access time.
    const auto st = statOf(other / "EICAR~1.COM");
    EXPECT_EQ(st.st_mode & 07777, 0751u);  // the set-id bit does not travel
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(readWholeFile(other / "EICAR~1.COM"), std::string(200000, 'v'));
    EXPECT_EQ(readWholeFile(other / "EICAR.COM"), "kept");
    EXPECT_EQ(names(root_), std::vector<std::string>{});
    EXPECT_EQ(names(other), (std::vector<std::string>{"EICAR.COM", "EICAR~1.COM"}));
}

TEST_F(Actions, AFileReplacedSinceTheScanIsLeftAlone) {
    const fs::path file = write(root_ / "TREE/EICAR.COM", "infected");
    // Taken before the swap: the name stays the same below, but the inode behind it becomes
    // another.
    const auto st = statOf(file);
    fs::rename(file, root_ / "TREE/OLD.COM");  // kept, so the new file cannot reuse its inode
    write(file, "the user's new file");
    EXPECT_EQ(deleteInfected(placeOf(file), st.st_dev, st.st_ino), std::string(kChanged));
    MoveFolder target(folder(root_ / "Q"));
    const MoveResult r = target.move(placeOf(file), st.st_dev, st.st_ino);
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.error, kChanged);
    EXPECT_EQ(readWholeFile(file), "the user's new file");
    EXPECT_EQ(names(root_ / "TREE"), (std::vector<std::string>{"EICAR.COM", "OLD.COM"}));
    EXPECT_EQ(names(root_ / "Q"), std::vector<std::string>{});
}

TEST_F(Actions, DeleteRemovesTheScannedFileOnly) {
    const fs::path file = write(root_ / "EICAR.COM", "infected");
    const auto st = statOf(file);
    // A link in the scanned file's place is not the file: neither it nor its target goes.
    fs::rename(file, root_ / "REAL.COM");
    // The link leads to the very inode that was scanned, so a check that followed it would find a
    // match. Refusal shows that the link itself is examined.
    fs::create_symlink("REAL.COM", file);
    EXPECT_EQ(deleteInfected(placeOf(file), st.st_dev, st.st_ino), std::string(kChanged));
    EXPECT_EQ(names(root_), (std::vector<std::string>{"EICAR.COM", "REAL.COM"}));
    fs::remove(file);
    // A rename keeps the inode, so the identity read at the start fits again and the delete
    // succeeds, which returns no message.
    fs::rename(root_ / "REAL.COM", file);
    EXPECT_EQ(deleteInfected(placeOf(file), st.st_dev, st.st_ino), std::nullopt);
    EXPECT_EQ(names(root_), std::vector<std::string>{});
    EXPECT_NE(deleteInfected(placeOf(file), st.st_dev, st.st_ino), std::nullopt);  // gone
}

}  // namespace
}  // namespace scanpm
