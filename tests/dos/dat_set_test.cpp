// The DAT set's swap, killed at every step (in a child process that ends itself there, as kill -9
// would end it) and then recovered: afterwards the folder holds the whole old set with the old
// OLDZIP$, or the whole new set with the new one, never a mixture. Recovery itself is killed at
// every step too.
#include "dos/dat_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace ds = dos::datset;

class DatSet : public dostest::TempFolder {
  protected:
    void SetUp() override {
        TempFolder::SetUp();
        folder_ = folder("w");
        make("w/eicar.dat", "old eicar");
        make("w/DEMO.DAT", "old demo");
        make("w/KEEP.DAT", "old keep");
        make("w/OLDZIP$", "0001\r\n01-01-2026\r\n");
    }
    // Stages the new set as an extraction would leave it.
    void stage() {
        std::string error;
        ASSERT_TRUE(ds::prepareStaging(folder_, error)) << error;
        make("w/DATNEW.$$$/EICAR.DAT", "new eicar");
        make("w/DATNEW.$$$/DEMO.DAT", "new demo");
        make("w/DATNEW.$$$/DAILY.DAT", "new daily");
    }
    bool install(std::string& error) {
        return ds::installDatSet(folder_, {"EICAR.DAT", "DEMO.DAT", "DAILY.DAT"},
                                 {"0002", "02-02-2026"}, error);
    }
    // Runs `work` in a child that ends at step `at`; true when it ended there.
    static bool endsAt(int at, const std::function<void()>& work) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ds::setStepHook([at](int n) {
                if (n == at) {
                    ::_exit(9);
                }
            });
            work();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 9;
    }
    // "old", "new", or a description of the mixture found.
    std::string state() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_)) {
            names.insert(e.path().filename().string());
        }
        const std::set<std::string> oldNames{"eicar.dat", "DEMO.DAT", "KEEP.DAT", "OLDZIP$"};
        const std::set<std::string> newNames{"EICAR.DAT", "DEMO.DAT", "KEEP.DAT", "DAILY.DAT",
                                             "OLDZIP$"};
        if (names == oldNames && slurp(folder_ / "eicar.dat") == "old eicar" &&
            slurp(folder_ / "DEMO.DAT") == "old demo" &&
            slurp(folder_ / "OLDZIP$") == "0001\r\n01-01-2026\r\n") {
            return "old";
        }
        if (names == newNames && slurp(folder_ / "EICAR.DAT") == "new eicar" &&
            slurp(folder_ / "DEMO.DAT") == "new demo" &&
            slurp(folder_ / "DAILY.DAT") == "new daily" &&
            slurp(folder_ / "KEEP.DAT") == "old keep" &&
            slurp(folder_ / "OLDZIP$") == "0002\r\n02-02-2026\r\n") {
            return "new";
        }
        std::string seen;
        for (const auto& n : names) {
            seen += n + " ";
        }
        return "mixed: " + seen;
    }
    fs::path folder_;
};

TEST_F(DatSet, InstallsTheWholeSetInTheArchivesSpellingsWithAFixedMode) {
    ::chmod((root_ / "w/DEMO.DAT").c_str(), 0600);
    stage();
    ::chmod((root_ / "w/DATNEW.$$$/EICAR.DAT").c_str(), 04777);
    std::string error;
    ASSERT_TRUE(install(error)) << error;
    EXPECT_EQ(state(), "new");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const char* n : {"EICAR.DAT", "DEMO.DAT", "DAILY.DAT"}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder_ / n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask) << n;
    }
    EXPECT_EQ(ds::recoverDatSet(folder_), ds::Recovery::Nothing);
}

TEST_F(DatSet, RefusesBeforeChangingAnything) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;  // given the working folder
    };
    const Case cases[] = {
        {"a read-only DAT", [](const fs::path& w) { ::chmod((w / "DEMO.DAT").c_str(), 0444); }},
        {"a folder in a DAT's place",
         [](const fs::path& w) {
             fs::remove(w / "DEMO.DAT");
             fs::create_directory(w / "DEMO.DAT");
         }},
        {"a staged link",
         [](const fs::path& w) {
             fs::remove(w / "DATNEW.$$$/DAILY.DAT");
             fs::create_symlink("/etc/passwd", w / "DATNEW.$$$/DAILY.DAT");
         }},
        {"a staged file missing",
         [](const fs::path& w) { fs::remove(w / "DATNEW.$$$/DAILY.DAT"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        stage();
        c.spoil(folder_);
        const auto before = slurp(folder_ / "eicar.dat");
        std::string error;
        EXPECT_FALSE(install(error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(slurp(folder_ / "eicar.dat"), before);
        EXPECT_EQ(slurp(folder_ / "OLDZIP$"), "0001\r\n01-01-2026\r\n");
        EXPECT_FALSE(fs::exists(folder_ / ds::kIntentFile));
    }
}

TEST_F(DatSet, AKillAtAnyStepLeavesTheWholeOldOrTheWholeNewSet) {
    bool decided = false;
    for (int at = 0;; ++at) {
        SCOPED_TRACE(at);
        TearDown();
        SetUp();
        stage();
        if (!endsAt(at, [this] {
                std::string error;
                install(error);
            })) {
            EXPECT_EQ(state(), "new");
            break;  // no step of that number: every step has been tried
        }
        // Recovery, itself killed at each of its steps, then made in full.
        for (int rat = 1; endsAt(rat, [this] { ds::recoverDatSet(folder_); }); ++rat) {
        }
        ds::recoverDatSet(folder_);
        const std::string s = state();
        EXPECT_TRUE(s == "old" || s == "new") << s;
        // Once decided (the intent record written), a kill never takes the swap back.
        decided = decided || s == "new";
        EXPECT_EQ(s, decided ? "new" : "old");
    }
    EXPECT_TRUE(decided);
}

TEST_F(DatSet, StagingWithoutADecisionIsTakenBackAndAForeignIntentRecordDecidesNothing) {
    stage();
    EXPECT_EQ(ds::recoverDatSet(folder_), ds::Recovery::RolledBack);
    EXPECT_EQ(state(), "old");
    stage();
    make("w/DATSWAP$", "DATSWAP 1\r\nDAT EICAR.DAT\t../../etc/x\r\nEND\r\n");
    EXPECT_EQ(ds::recoverDatSet(folder_), ds::Recovery::RolledBack);
    EXPECT_EQ(state(), "old");
}

}  // namespace
