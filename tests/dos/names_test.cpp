// DOS name lookup against a small drive layout: C: and Z: mapped to temporary folders, A: unmapped.
#include "dos/names.h"

#include <gtest/gtest.h>

#include "tests/dos/folder_test.h"

namespace {

using dos::Lookup;

TEST(WildcardMatch, FollowsDosRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // AV.* matches a plain AV because a name without a dot counts as having an empty extension;
    // the same rule lets *. take README but not README.TXT. A name is never all extension, so
    // *.DAT refuses DAT. Each ? here stands for one character: SCAN?.EXE takes SCAN1.EXE, while
    // SCAN12.EXE has one too many.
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
    // After C++ unescaping the text is c:\Work/Scan\\X.TXT. Both slashes separate, and the doubled
    // backslash yields no empty component between Scan and X.TXT. The drive letter is raised to C
    // while the components keep their case.
    auto p = dos::splitDosPath("c:\\Work/Scan\\\\X.TXT");
    EXPECT_EQ(p.drive, 'C');
    EXPECT_TRUE(p.rooted);
    EXPECT_EQ(p.components, (std::vector<std::string>{"Work", "Scan", "X.TXT"}));
    // With no slash after the colon the name starts from the drive's current folder, not its root,
    // so rooted must stay false.
    auto rel = dos::splitDosPath("A:X");
    EXPECT_EQ(rel.drive, 'A');
    EXPECT_FALSE(rel.rooted);
}

// Every test begins with the process standing in c/Sub, so a name without a drive is looked up on
// C: and, unless it starts with a slash, from Sub. Tests that move or remove folders build on this
// starting point.
class Names : public dostest::FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        dos::Settings s;
        // The index is the letter's distance from A: 2 is C and 25 is Z. A: and B: are left unset,
        // and lookups there answer NotReady, whereas an unset letter such as Q answers BadDrive.
        s.drives[2] = folder("c");
        s.drives[25] = folder("z");
        dos::useSettings(s);
        make("c/dir.txt", "x");
        // The mixed case on disk is deliberate: lookups written in another case must return this
        // spelling.
        make("c/Sub/Deep/file.dat", "x");
        make("z/AV.ZIP");
        // AV, AV.001 and AV.ZIP share a base name and AVX.ZIP only begins like it, which gives the
        // wildcard AV.* something to take and something to leave.
        make("z/AV");
        make("z/AV.001");
        make("z/AVX.ZIP");
        make("z/readme.txt");
        // This comes after the files are made, since changing to a folder that does not exist
        // throws. The current folder belongs to the whole process, not to this object.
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
    // A Found path has the spelling on disk, a NotFound path keeps the last component as written.
    // C:NEW.TXT has no slash after the colon, so it starts in c/Sub and gives c/Sub/NEW.TXT.
    // NoPath means that a component before the last is missing or is a file, as in C:\DIR.TXT\X.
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
        // The drive letter is filled in even when the lookup fails, so a caller can still name the
        // drive in a message.
        EXPECT_EQ(r.drive, c.drive) << c.name;
        // An empty path in the table makes no claim, so rows that reach nothing are judged by
        // status and drive alone.
        if (*c.path != '\0') {
            EXPECT_EQ(r.path, root_ / c.path) << c.name;
        }
    }
}

TEST_F(Names, ExactCaseWinsOverOtherCase) {
    make("c/Sub/Name.txt", "mixed");
    // Two entries that differ only in case need a host file system that tells case apart; on one
    // that does not, this call would write to the first file again.
    make("c/Sub/NAME.TXT", "upper");
    EXPECT_EQ(dos::resolve("NAME.TXT").path, root_ / "c/Sub/NAME.TXT");
    EXPECT_EQ(dos::resolve("Name.txt").path, root_ / "c/Sub/Name.txt");
    // name.TXT equals neither entry exactly, so either may be chosen. Only the folder of the
    // answer is checked, because the choice between them is left open.
    EXPECT_EQ(dos::entryIn(root_ / "c/Sub", "name.TXT").parent_path(), root_ / "c/Sub");
}

// A copy's target in a folder: the entry of that name whatever its case, else the name as
// written; through a folder link, in the folder the link leads to.
TEST_F(Names, AnEntryInAFolderIsFoundWithoutRegardToCase) {
    std::filesystem::create_directory_symlink(root_ / "c/Sub/Deep", root_ / "c/Link");
    struct Case {
        const char* folder;
        const char* name;
        Lookup status;
        const char* path;  // relative to the test folder, "" when not meaningful
    };
    // The name must be a single component, so .. and A\B are refused as BadName before they could
    // lead elsewhere. Through C:\LINK the result is c/Sub/Deep/file.dat, with the link itself gone
    // from the path.
    const Case cases[] = {
        {"C:\\SUB", "deep", Lookup::Found, "c/Sub/Deep"},
        {"C:\\SUB", "New.Txt", Lookup::NotFound, "c/Sub/New.Txt"},
        {"C:\\LINK", "FILE.DAT", Lookup::Found, "c/Sub/Deep/file.dat"},
        {"C:\\", "DIR.TXT", Lookup::Found, "c/dir.txt"},
        {"C:\\SUB", "..", Lookup::BadName, ""},
        {"C:\\SUB", "A\\B", Lookup::BadName, ""},
    };
    for (const auto& c : cases) {
        const dos::Resolved folder = dos::resolve(c.folder);
        // A fatal check, because inFolder() below is given this result and the rows mean nothing
        // without a folder to look in.
        ASSERT_TRUE(folder.isFolder()) << c.folder;
        const dos::Resolved r = dos::inFolder(folder, c.name);
        EXPECT_EQ(r.status, c.status) << c.folder << " " << c.name;
        EXPECT_EQ(r.drive, 'C') << c.folder << " " << c.name;
        if (*c.path != '\0') {
            EXPECT_EQ(r.path, root_ / c.path) << c.folder << " " << c.name;
        }
    }
}

TEST_F(Names, ExpandsWildcardsIntoSortedFiles) {
    // The order is part of the result: AV comes before its longer namesakes, and AV.001 before
    // AV.ZIP because digits sort before letters. AVX.ZIP is left out since the base name must
    // match whole.
    auto e = dos::expand("Z:\\av.*");
    EXPECT_EQ(e.status, Lookup::Found);
    EXPECT_EQ(e.files, (std::vector<std::filesystem::path>{root_ / "z/AV", root_ / "z/AV.001",
                                                           root_ / "z/AV.ZIP"}));
    EXPECT_EQ(dos::expand("z:*.TXT").files,
              (std::vector<std::filesystem::path>{root_ / "z/readme.txt"}));
    // A pattern that matches nothing gives an empty list, while a missing folder or an empty drive
    // is reported through the status.
    EXPECT_TRUE(dos::expand("Z:\\*.NONE").files.empty());
    EXPECT_EQ(dos::expand("Z:\\NOPE\\*.*").status, Lookup::NoPath);
    EXPECT_EQ(dos::expand("A:*.*").status, Lookup::NotReady);
    // Folders are not files to expand into.
    EXPECT_EQ(dos::expand("C:\\*.*").files,
              (std::vector<std::filesystem::path>{root_ / "c/dir.txt"}));
}

TEST_F(Names, CurrentDriveAndDosForm) {
    // The current drive follows from where the process stands: c/Sub lies under the folder of C:.
    // Moving to z below changes the answer without any other call.
    EXPECT_EQ(dos::currentDrive(), 'C');
    EXPECT_EQ(dos::toDosPath(root_ / "c/Sub/Deep"), "C:\\SUB\\DEEP");
    std::filesystem::current_path(root_ / "z");
    EXPECT_EQ(dos::currentDrive(), 'Z');
    // The root keeps its backslash, because Z: alone would mean the current folder of that drive.
    EXPECT_EQ(dos::toDosPath(root_ / "z"), "Z:\\");
    // The host root lies above both mapped folders and so has no DOS form; the result is empty
    // rather than a made-up path.
    EXPECT_FALSE(dos::toDosPath("/").has_value());
}

// No name leads out of its drive: .. stops at the root, links out are not entered, a file link
// is the entry itself, and what cannot be a name is refused.
TEST_F(Names, NamesStayInsideTheirDrive) {
    namespace fs = std::filesystem;
    // This folder lies beside c and z, on no drive, so reaching the file would mean leaving a
    // drive.
    make("outside/secret.txt", "s");
    fs::create_symlink(root_ / "outside", root_ / "z/OUT");
    fs::create_symlink(root_ / "outside/secret.txt", root_ / "z/link.txt");
    fs::create_symlink(root_ / "c/Sub", root_ / "c/Alias");
    using dos::Kind;
    struct Case {
        // A std::string rather than a plain pointer, because the last row holds a zero byte. Its
        // length of 12 is given by hand: ten characters of C:\DIR.TXT, the zero and the X. Read as
        // a C string it would end at the zero and wrongly find the file.
        std::string name;
        Lookup status;
        Kind kind;
        const char* path;  // relative to the test folder, "" when not checked
    };
    // In Z:\..\c\dir.txt the .. stays at the root of Z:, which has no folder c, hence NoPath. OUT
    // is found as an entry of kind Other but cannot be passed through. A device name answers in
    // any folder that exists, even with an extension, yet C:\NOPE\NUL fails because the folder is
    // looked up first.
    const Case cases[] = {
        {"C:\\..\\..\\..", Lookup::Found, Kind::Folder, "c"},
        {"..\\..\\..\\..\\dir.txt", Lookup::Found, Kind::File, "c/dir.txt"},
        {"Z:\\..\\c\\dir.txt", Lookup::NoPath, Kind::None, ""},
        {"Z:\\OUT\\secret.txt", Lookup::NoPath, Kind::None, ""},
        {"Z:\\OUT", Lookup::Found, Kind::Other, "z/OUT"},
        {"Z:\\LINK.TXT", Lookup::Found, Kind::File, "z/link.txt"},
        {"C:\\ALIAS\\DEEP", Lookup::Found, Kind::Folder, "c/Sub/Deep"},
        {"C:\\ALIAS\\..\\DIR.TXT", Lookup::Found, Kind::File, "c/dir.txt"},
        {"NUL", Lookup::Found, Kind::Device, ""},
        {"C:\\SUB\\CON.TXT", Lookup::Found, Kind::Device, ""},
        {"C:\\NOPE\\NUL", Lookup::NoPath, Kind::None, ""},
        {"C:\\DIR.TXT\\NUL", Lookup::NoPath, Kind::None, ""},
        {std::string("C:\\DIR.TXT\0X", 12), Lookup::BadName, Kind::None, ""},
    };
    for (const auto& c : cases) {
        dos::Resolved r = dos::resolve(c.name);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.kind, c.kind) << c.name;
        if (*c.path != '\0') {
            // A folder's location is compared through its folder member, with links followed:
            // C:\ALIAS\DEEP gives c/Sub/Deep. Other kinds are compared by path, which for a link
            // is the entry itself.
            EXPECT_EQ(r.kind == Kind::Folder ? r.folder : r.path, root_ / c.path) << c.name;
        }
    }
    EXPECT_TRUE(dos::resolve("C:\\..").isRoot());
    EXPECT_EQ(dos::deviceOf("LPT1:"), dos::Device::Prn);
    // CONFIG.SYS begins with CON, but only the whole base name makes a device.
    EXPECT_EQ(dos::deviceOf("CONFIG.SYS"), dos::Device::None);
}

TEST_F(Names, ACurrentFolderThatHasGoneReachesNothing) {
    std::filesystem::create_directories(root_ / "c/Gone");
    std::filesystem::current_path(root_ / "c/Gone");
    // POSIX systems let a process remove the folder it stands in; the process then has a current
    // folder without a path. Not even .. may climb out of it.
    std::filesystem::remove(root_ / "c/Gone");
    for (const char* name : {"X.TXT", "..\\DIR.TXT", "."}) {
        EXPECT_EQ(dos::resolve(name).status, Lookup::NoPath) << name;
    }
    // A name from the root needs only the current drive, which is still C:, and not the lost
    // folder.
    EXPECT_EQ(dos::resolve("\\DIR.TXT").path, root_ / "c/dir.txt");
}

// A current folder on no drive is no drive's root: a name without a drive reaches nothing, in a
// program and in the interpreter alike, while names on a drive still work.
TEST_F(Names, ACurrentFolderOnNoDriveReachesNothing) {
    make("w/here.txt", "h");
    make("above.txt", "a");
    std::filesystem::current_path(root_ / "w");
    // The plain pass has to come first: the second calls keepDriveState(), and nothing in the loop
    // takes that back.
    for (bool kept : {false, true}) {
        if (kept) {
            dos::keepDriveState();
        }
        for (const char* name : {"HERE.TXT", "..\\ABOVE.TXT", "\\HERE.TXT", ".", "\\"}) {
            const dos::Resolved r = dos::resolve(name);
            EXPECT_EQ(r.status, Lookup::NoPath) << name << (kept ? " (kept)" : "");
            // Zero instead of a letter, together with an empty root, says that no drive was
            // involved at all. The files do exist in and above w, so finding one would show up
            // here.
            EXPECT_EQ(r.drive, 0) << name;
            EXPECT_TRUE(r.root.empty()) << name;
        }
        EXPECT_EQ(dos::resolve("C:\\DIR.TXT").path, root_ / "c/dir.txt");
    }
}

// A drive whose folder is gone, or is no folder, has no disk in it; once a folder is there again
// it is found again, with no handle kept in between.
TEST_F(Names, ADriveWhoseFolderIsGoneIsNotReady) {
    std::filesystem::remove_all(root_ / "z");
    EXPECT_EQ(dos::resolve("Z:\\README.TXT").status, Lookup::NotReady);
    make("z", "now a file");
    EXPECT_EQ(dos::resolve("Z:\\README.TXT").status, Lookup::NotReady);
    // The plain file must go first, since the next call needs z to be a folder again.
    std::filesystem::remove(root_ / "z");
    make("z/README.TXT", "back");
    EXPECT_TRUE(dos::resolve("Z:\\README.TXT").isFile());
}

TEST_F(Names, DrivesKeepTheirCurrentFolders) {
    const std::filesystem::path inner = folder("z/Inner");
    make("z/Inner/f.txt", "f");
    {
        // The object's lifetime stands for one line of the interpreter: while it exists the
        // process stands in the current drive's folder, and after it ends the process stands in
        // the host root.
        dos::LineFolders line;
        EXPECT_TRUE(dos::setCurrentFolder('Z', root_ / "z"));
        EXPECT_TRUE(dos::setCurrentFolder('Z', inner));
        // A refused folder must leave the earlier one in force, which the lookup of Z:F.TXT in
        // Inner then confirms.
        EXPECT_FALSE(dos::setCurrentFolder('Z', root_ / "c")) << "not on that drive";
        EXPECT_EQ(dos::resolve("Z:F.TXT").path, inner / "f.txt");
        // True for a folder that is, or lies above, the current folder of some drive: z contains
        // z/Inner and c contains c/Sub. Deep lies below c/Sub and holds none.
        EXPECT_TRUE(dos::holdsCurrentFolder(root_ / "z"));
        EXPECT_TRUE(dos::holdsCurrentFolder(root_ / "c"));
        EXPECT_FALSE(dos::holdsCurrentFolder(root_ / "c/Sub/Deep"));
        // Setting the folder of Z: did not make it the current drive. Only the switch moves the
        // process there, and C: keeps c/Sub for later.
        EXPECT_TRUE(dos::switchDrive('Z'));
        EXPECT_EQ(std::filesystem::current_path(), inner);
        EXPECT_EQ(dos::currentFolderOf('C'), root_ / "c/Sub");
    }
    // Between lines the process holds no drive's folder; each folder is remembered by its path on
    // the drive, so a folder made again under the same name (in any case) is the current folder
    // again.
    EXPECT_EQ(std::filesystem::current_path(), "/");
    std::filesystem::remove_all(root_ / "z");
    make("z/INNER/g.txt", "g");
    {
        // The second line starts on Z: again, because that was the current drive when the first
        // one ended.
        dos::LineFolders line;
        EXPECT_EQ(std::filesystem::current_path(), root_ / "z/INNER") << "found as DOS finds it";
        EXPECT_TRUE(dos::resolve("G.TXT").isFile());
        // C: still stands in Sub, so dir.txt in the root of the drive is not seen.
        EXPECT_TRUE(dos::resolve("C:DIR.TXT").status == Lookup::NotFound);
        EXPECT_EQ(dos::resolve("C:DEEP").folder, root_ / "c/Sub/Deep");
    }
}

TEST(ApplyPattern, RenamesAsDosDoes) {
    struct Case {
        const char* pattern;
        const char* name;
        const char* result;
    };
    const Case cases[] = {
        {"*.BAK", "A.TXT", "A.BAK"},    {"?.OLD", "B.TXT", "B.OLD"}, {"?.OLD", "ABC.TXT", "A.OLD"},
        {"X.*", "A.TXT", "X.TXT"},      {"*.*", "README", "README"}, {"K*.D", "KEEP.DAT", "KEEP.D"},
        {"AV.00?", "AV.ZIP", "AV.00P"}, {"NEW", "OLD.TXT", "NEW"},   {"*", "AV.ZIP", "AV"},
        {"??X?", "ABCDE.F", "ABXD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos::applyPattern(c.pattern, c.name), c.result) << c.pattern << " " << c.name;
    }
}

TEST_F(Names, UnsetSettingsMapCToHostRoot) {
    // This replaces the drives from SetUp() altogether, so Z: is no longer known although its
    // folder is still there.
    dos::useSettings(dos::parseSettings("", root_));
    EXPECT_EQ(dos::resolve("C:\\").path, std::filesystem::path("/"));
    EXPECT_EQ(dos::resolve("Z:\\").status, Lookup::BadDrive);
}

}  // namespace
