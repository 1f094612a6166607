// A folder that keeps changing places with a link to the outside while a command runs: a thread
// exchanges the two names (renameat2 RENAME_EXCHANGE) as fast as it can, so that every lookup of
// the folder's name may find either, and a name checked and then used by its path is caught.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace zentis::testing {

class SwapLoop {
  public:
    // Exchanges `folder` (a folder) and `link` (a link to a folder outside) until destroyed, and
    // then leaves them as they were.
    SwapLoop(std::filesystem::path folder, std::filesystem::path link)
        : folder_(std::move(folder)), link_(std::move(link)), thread_([this] { loop(); }) {}
    ~SwapLoop() {
        stop_ = true;
        thread_.join();
    }
    SwapLoop(const SwapLoop&) = delete;
    SwapLoop& operator=(const SwapLoop&) = delete;
    // How many exchanges were made.
    unsigned long swaps() const { return swaps_; }

  private:
    bool exchange() {
        return ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) ==
               0;
    }
    void loop() {
        bool swapped = false;
        while (!stop_) {
            if (exchange()) {
                swapped = !swapped;
                swaps_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (swapped) {
            exchange();
        }
    }
    std::filesystem::path folder_, link_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> swaps_{0};
    std::thread thread_;
};

}  // namespace zentis::testing
