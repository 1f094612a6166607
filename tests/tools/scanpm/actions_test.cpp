// Deleting and moving infected files: nothing but the scanned file is ever touched, and a move
// never replaces a file already in the folder, on one file system or across two.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/scanpm/actions.h"

namespace scanpm {
namespace {

namespace fs = std::filesystem;

class Actions : public ::testing::Test {
  protected:
    void SetUp() override { root_ = makeTemp(fs::temp_directory_path()); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        if (!other_.empty()) {
            fs::remove_all(other_, ec);
        }
    }
    static fs::path makeTemp(const fs::path& in) {
        std::string tmpl = (in / "scanpmactXXXXXX").string();
        EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
        return tmpl;
    }
    fs::path write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static struct stat statOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st;
    }
    // Every name in `folder`, hidden ones included.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root_;
    fs::path other_;
};

TEST_F(Actions, MoveTakesTheNextFreeName) {
    const fs::path file = write(root_ / "TREE/EICAR.COM", "infected");
    write(root_ / "INFECTED/EICAR.COM", "first");
    write(root_ / "INFECTED/EICAR~1.COM", "second");
    const auto st = statOf(file);
    const MoveResult r = moveInfected(file, st.st_dev, st.st_ino, root_ / "INFECTED");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.moved, root_ / "INFECTED/EICAR~2.COM");
    EXPECT_EQ(slurp(root_ / "INFECTED/EICAR.COM"), "first");
    EXPECT_EQ(slurp(root_ / "INFECTED/EICAR~1.COM"), "second");
    EXPECT_EQ(slurp(r.moved), "infected");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Actions, ANameInAnotherLetterCaseIsTaken) {
    // On DOS EICAR.COM and eicar.com are one name: the user's file keeps it alone.
    const fs::path file = write(root_ / "TREE/eicar.com", "infected");
    write(root_ / "INFECTED/EICAR.COM", "first");
    write(root_ / "INFECTED/Eicar~1.Com", "second");
    const auto st = statOf(file);
    const MoveResult r = moveInfected(file, st.st_dev, st.st_ino, root_ / "INFECTED");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.moved, root_ / "INFECTED/eicar~2.com");
    EXPECT_EQ(slurp(r.moved), "infected");
    EXPECT_EQ(names(root_ / "INFECTED"),
              (std::vector<std::string>{"EICAR.COM", "Eicar~1.Com", "eicar~2.com"}));
}

TEST_F(Actions, MoveAcrossFileSystemsCopiesInFullThenRemoves) {
    other_ = makeTemp("/dev/shm");
    const fs::path file = write(root_ / "EICAR.COM", std::string(200000, 'v'));
    write(other_ / "EICAR.COM", "kept");
    const auto st = statOf(file);
    if (statOf(other_).st_dev == st.st_dev) {
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system here";
    }
    const MoveResult r = moveInfected(file, st.st_dev, st.st_ino, other_);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.moved, other_ / "EICAR~1.COM");
    EXPECT_EQ(slurp(r.moved), std::string(200000, 'v'));
    EXPECT_EQ(slurp(other_ / "EICAR.COM"), "kept");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(names(other_), (std::vector<std::string>{"EICAR.COM", "EICAR~1.COM"}));
}

TEST_F(Actions, AFileReplacedSinceTheScanIsLeftAlone) {
    const fs::path file = write(root_ / "EICAR.COM", "infected");
    const auto st = statOf(file);
    fs::rename(file, root_ / "OLD.COM");  // kept, so the new file cannot reuse its inode
    write(file, "the user's new file");
    EXPECT_NE(deleteInfected(file, st.st_dev, st.st_ino), std::nullopt);
    const MoveResult r = moveInfected(file, st.st_dev, st.st_ino, root_);
    EXPECT_TRUE(r.moved.empty());
    EXPECT_NE(r.error, "");
    EXPECT_EQ(slurp(file), "the user's new file");
    EXPECT_EQ(names(root_), (std::vector<std::string>{"EICAR.COM", "OLD.COM"}));
}

TEST_F(Actions, DeleteRemovesTheScannedFile) {
    const fs::path file = write(root_ / "EICAR.COM", "infected");
    const auto st = statOf(file);
    EXPECT_EQ(deleteInfected(file, st.st_dev, st.st_ino), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(deleteInfected(file, st.st_dev, st.st_ino), std::nullopt);  // gone: an error
}

}  // namespace
}  // namespace scanpm
