// A wait on the kernel wakes on what it watches, long before its tick: a name made in a folder,
// a process's end; it gives up at its deadline and once stopped, and a folder it cannot watch
// leaves it asking at a short tick.
#include "tools/scanpm/kernel_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace scanpm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A tick far longer than any wait here should take: a wait that ends sooner was woken.
constexpr auto kLongTick = std::chrono::milliseconds(30'000);

struct Folder {
    Folder() {
        char name[] = "/tmp/kernelwaitXXXXXX";
        path = ::mkdtemp(name);
        fd = dos::host::Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
    dos::host::Fd fd;
};

double secondsSince(WaitClock::time_point t) {
    return std::chrono::duration<double>(WaitClock::now() - t).count();
}

TEST(KernelWait, ANameMadeOrMovedIntoTheFolderWakesItBeforeTheTick) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "renamed into place" : "made");
        Folder f;
        const fs::path target = f.path / "clamd-0.sock";
        std::thread maker([&] {
            std::this_thread::sleep_for(100ms);
            const fs::path made = moved ? f.path / "x.new" : target;
            ::close(::open(made.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            if (moved) {
                fs::rename(made, target);
            }
        });
        const auto start = WaitClock::now();
        KernelWait w;
        w.folder(f.fd.get());
        const bool came =
            w.until([&] { return fs::exists(target); }, start + 20s, nullptr, kLongTick);
        maker.join();
        EXPECT_TRUE(came);
        EXPECT_LT(secondsSince(start), 5.0) << "woken by the tick, not by the kernel";
    }
}

TEST(KernelWait, AProcessEndWakesItOnItsPidfd) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::usleep(100'000);
        ::_exit(0);
    }
    const dos::host::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    ASSERT_TRUE(pidfd);
    const auto start = WaitClock::now();
    bool ended = false;
    const bool came =
        KernelWait()
            .process(pidfd.get())
            .until([&] { return ended = ::waitpid(child, nullptr, WNOHANG) == child; }, start + 20s,
                   nullptr, kLongTick);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_TRUE(came);
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST(KernelWait, ItGivesUpAtTheDeadlineOrOnceStopped) {
    Folder f;
    {
        const auto start = WaitClock::now();
        KernelWait w;
        w.folder(f.fd.get());
        EXPECT_FALSE(w.until([] { return false; }, start + 200ms, nullptr, kLongTick));
        EXPECT_GE(secondsSince(start), 0.19);
        EXPECT_LT(secondsSince(start), 5.0) << "the deadline bounds the tick";
    }
    {
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(100ms);
            stop = true;
        });
        const auto start = WaitClock::now();
        // The stop flag is asked at each tick: a short one here.
        EXPECT_FALSE(KernelWait().until([] { return false; }, kNoDeadline,
                                        [&] { return stop.load(); }, 10ms));
        stopper.join();
        EXPECT_LT(secondsSince(start), 5.0);
    }
    // Stopped before it began: `ready` is not even asked.
    bool asked = false;
    EXPECT_FALSE(
        KernelWait().until([&] { return asked = true; }, kNoDeadline, [] { return true; }));
    EXPECT_FALSE(asked);
}

TEST(KernelWait, AFolderItCannotWatchLeavesItAskingAtAShortTick) {
    const auto start = WaitClock::now();
    int asks = 0;
    KernelWait w;
    w.folder(-1);
    EXPECT_TRUE(w.until([&] { return ++asks == 3; }, start + 20s, nullptr, kLongTick));
    EXPECT_LT(secondsSince(start), 5.0);
}

}  // namespace
}  // namespace scanpm
