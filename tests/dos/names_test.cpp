// DOS name lookup against a small drive layout: C: and Z: mapped to temporary folders, A: unmapped.
#include "dos/names.h"

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace {

using dos::Lookup;

TEST(WildcardMatch, FollowsDosRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "AV.ZIP", true},
        {"*.*", "README", true},
        {"*", "AV.ZIP", true},
        {"AV.*", "AV", true},
        {"AV.*", "AV.ZIP", true},
        {"AV.*", "av.001", true},
        {"AV.*", "AVX.ZIP", false},
        {"*.DAT", "x.dat", true},
        {"*.DAT", "X.DATA", false},
        {"*.DAT", "DAT", false},
        {"SCAN?.EXE", "SCAN1.EXE", true},
        {"SCAN?.EXE", "SCAN12.EXE", false},
        {"AV.00?", "AV.001", true},
        {"README", "readme", true},
        {"README", "README.TXT", false},
        {"*.", "README", true},
        {"*.", "README.TXT", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos::wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

TEST(SplitDosPath, DriveRootAndComponents) {
    auto p = dos::splitDosPath("c:\\Work/Scan\\\\X.TXT");
    EXPECT_EQ(p.drive, 'C');
    EXPECT_TRUE(p.rooted);
    EXPECT_EQ(p.components, (std::vector<std::string>{"Work", "Scan", "X.TXT"}));
    auto rel = dos::splitDosPath("A:X");
    EXPECT_EQ(rel.drive, 'A');
    EXPECT_FALSE(rel.rooted);
}

class Names : public dostest::TempFolder {
  protected:
    void SetUp() override {
        TempFolder::SetUp();
        dos::Settings s;
        s.drives[2] = folder("c");
        s.drives[25] = folder("z");
        dos::useSettings(s);
        make("c/dir.txt", "x");
        make("c/Sub/Deep/file.dat", "x");
        make("z/AV.ZIP");
        make("z/AV");
        make("z/AV.001");
        make("z/AVX.ZIP");
        make("z/readme.txt");
        std::filesystem::current_path(root_ / "c" / "Sub");
    }
};

TEST_F(Names, ResolvesCaseInsensitivelyAcrossDrives) {
    struct Case {
        const char* name;
        Lookup status;
        const char* path;  // relative to the test folder, "" when not meaningful
        char drive;
    };
    const Case cases[] = {
        {"C:\\DIR.TXT", Lookup::Found, "c/dir.txt", 'C'},
        {"\\dir.TXT", Lookup::Found, "c/dir.txt", 'C'},
        {"deep\\FILE.DAT", Lookup::Found, "c/Sub/Deep/file.dat", 'C'},
        {"..\\DIR.TXT", Lookup::Found, "c/dir.txt", 'C'},
        {"C:/SUB/deep", Lookup::Found, "c/Sub/Deep", 'C'},
        {"C:NEW.TXT", Lookup::NotFound, "c/Sub/NEW.TXT", 'C'},
        {"Z:\\New.Log", Lookup::NotFound, "z/New.Log", 'Z'},
        {"z:", Lookup::Found, "z", 'Z'},
        {"Z:\\README.TXT", Lookup::Found, "z/readme.txt", 'Z'},
        {"C:\\NOPE\\X.TXT", Lookup::NoPath, "", 'C'},
        {"C:\\DIR.TXT\\X", Lookup::NoPath, "", 'C'},
        {"A:\\X", Lookup::NotReady, "", 'A'},
        {"b:", Lookup::NotReady, "", 'B'},
        {"Q:\\X", Lookup::BadDrive, "", 'Q'},
    };
    for (const auto& c : cases) {
        dos::Resolved r = dos::resolve(c.name);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.drive, c.drive) << c.name;
        if (*c.path != '\0') {
            EXPECT_EQ(r.path, root_ / c.path) << c.name;
        }
    }
}

TEST_F(Names, ExactCaseWinsOverOtherCase) {
    make("c/Sub/Name.txt", "mixed");
    make("c/Sub/NAME.TXT", "upper");
    EXPECT_EQ(dos::resolve("NAME.TXT").path, root_ / "c/Sub/NAME.TXT");
    EXPECT_EQ(dos::resolve("Name.txt").path, root_ / "c/Sub/Name.txt");
    EXPECT_EQ(dos::entryIn(root_ / "c/Sub", "name.TXT").parent_path(), root_ / "c/Sub");
}

TEST_F(Names, ExpandsWildcardsIntoSortedFiles) {
    auto e = dos::expand("Z:\\av.*");
    EXPECT_EQ(e.status, Lookup::Found);
    EXPECT_EQ(e.files, (std::vector<std::filesystem::path>{root_ / "z/AV", root_ / "z/AV.001",
                                                           root_ / "z/AV.ZIP"}));
    EXPECT_EQ(dos::expand("z:*.TXT").files,
              (std::vector<std::filesystem::path>{root_ / "z/readme.txt"}));
    EXPECT_TRUE(dos::expand("Z:\\*.NONE").files.empty());
    EXPECT_EQ(dos::expand("Z:\\NOPE\\*.*").status, Lookup::NoPath);
    EXPECT_EQ(dos::expand("A:*.*").status, Lookup::NotReady);
    // Folders are not files to expand into.
    EXPECT_EQ(dos::expand("C:\\*.*").files,
              (std::vector<std::filesystem::path>{root_ / "c/dir.txt"}));
}

TEST_F(Names, CurrentDriveAndDosForm) {
    EXPECT_EQ(dos::currentDrive(), 'C');
    EXPECT_EQ(dos::toDosPath(root_ / "c/Sub/Deep"), "C:\\SUB\\DEEP");
    std::filesystem::current_path(root_ / "z");
    EXPECT_EQ(dos::currentDrive(), 'Z');
    EXPECT_EQ(dos::toDosPath(root_ / "z"), "Z:\\");
    EXPECT_FALSE(dos::toDosPath("/").has_value());
}

TEST_F(Names, UnsetSettingsMapCToHostRoot) {
    dos::useSettings(dos::parseSettings("", root_));
    EXPECT_EQ(dos::resolve("C:\\").path, std::filesystem::path("/"));
    EXPECT_EQ(dos::resolve("Z:\\").status, Lookup::BadDrive);
}

}  // namespace
