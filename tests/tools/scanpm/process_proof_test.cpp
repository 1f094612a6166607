// A process proven by its name and start time: a name with blanks and parentheses is read whole,
// and a process that ended, took another name, or started at another time is no proof.
#include "tools/scanpm/process_proof.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace scanpm {
namespace {

// A child of the test's that names itself `name` and waits; ended and reaped when it goes.
struct Named {
    explicit Named(const char* name) : pid(::fork()) {
        if (pid == 0) {
            ::prctl(PR_SET_NAME, name);
            while (true) {
                ::pause();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Named() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

TEST(ProcessProof, TheNameAndTheStartTimeProveAProcess) {
    const Named keeper("k) (eeper x");
    const auto started = processStart(keeper.pid, "k) (eeper x");
    ASSERT_TRUE(started.has_value()) << "a name with blanks and parentheses is read whole";
    EXPECT_FALSE(processStart(keeper.pid, "k) (eeper").has_value());
    EXPECT_FALSE(processStart(keeper.pid, "other").has_value());
    const dos::host::Fd proven = provenProcess(keeper.pid, *started, "k) (eeper x");
    ASSERT_TRUE(proven);
    EXPECT_FALSE(endedWithin(proven.get(), 0));
    EXPECT_FALSE(provenProcess(keeper.pid, *started + 1, "k) (eeper x"));
    EXPECT_FALSE(provenProcess(keeper.pid, *started, "other"));
    EXPECT_FALSE(provenProcess(1, *started, "k) (eeper x"));
    // Signalled through the pidfd, it ends; once ended it proves nothing, reaped or not.
    EXPECT_TRUE(signalProcess(proven.get(), SIGKILL));
    EXPECT_TRUE(endedWithin(proven.get(), 2000));
    EXPECT_FALSE(processStart(keeper.pid, "k) (eeper x").has_value());
    EXPECT_FALSE(provenProcess(keeper.pid, *started, "k) (eeper x"));
}

}  // namespace
}  // namespace scanpm
