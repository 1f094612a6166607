// The dispatcher that carries control from screen to screen: the recovery route it keeps and the
// flat stack it runs in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/dispatcher.h"
#include "dos/text_file.h"
#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"

namespace zentis {
namespace {

using testing::textAt;

struct Program {
    testing::TempFolder folder;
    testing::Harness harness;
    RunState& state() { return harness.app.state; }
    const ScreenModel& screen() { return harness.console.screen(); }
};

// A screen that reads a file that is not there, as a later screen might.
Step readMissingFile(App& app) {
    app.state.scanPath = "changed before the failure";
    dos::TextReader file("NOFILE.LOG");
    app.state.scanPath = "changed after the failure";
    return Step{nullptr};
}

TEST(RecoveryRoute, FailingFileOperationBringsBackTheMenu) {
    Program program;
    program.harness.app.recoveryInstalled = true;
    program.state().lastDatDate = "03-14-2026";
    EXPECT_FALSE(program.harness.run(Step{readMissingFile}));
    EXPECT_EQ(program.state().scanPath, "changed before the failure");
    EXPECT_EQ(textAt(program.screen(), 20, 21, 27), "Last DAT update: 03-14-2026");
}

TEST(RecoveryRoute, NotInForceBeforeStartUpInstallsIt) {
    Program program;
    EXPECT_THROW(program.harness.run(Step{readMissingFile}), dos::FileError);
}

// Two screens handing control to each other: the stack must not grow with the number of hops.
int hops = 0;
std::uintptr_t deepest = UINTPTR_MAX;
std::uintptr_t shallowest = 0;
void noteStack() {
    char here;
    const auto at = reinterpret_cast<std::uintptr_t>(&here);
    deepest = std::min(deepest, at);
    shallowest = std::max(shallowest, at);
}
Step pong(App& app);
Step ping(App&) {
    noteStack();
    return Step{pong};
}
Step pong(App&) {
    noteStack();
    return ++hops < 1'000'000 ? Step{ping} : Step{nullptr};
}

TEST(Dispatcher, MillionRoundTripsRunInFlatStack) {
    Program program;
    hops = 0;
    program.harness.run(Step{pong});
    EXPECT_EQ(hops, 1'000'000);
    EXPECT_LT(shallowest - deepest, 256u);
}

}  // namespace
}  // namespace zentis
