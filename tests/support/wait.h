// The one way a test waits for something it is not told of: asks again at a steady pace until the
// answer is yes or a deadline passes, and says which deadline passed. A test that waits on the end
// of a child of its own uses waitForChild (child_end.h), and one that waits on a change in a folder
// uses FolderChanges (folder_changes.h): both are told as it happens. Header-only, like
// temp_dir.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace zentis::testing {

// Whether `reached` holds within `limit`: asked at once, then every `every`, and a last time once
// `limit` has passed. A failure says how long it waited.
inline ::testing::AssertionResult waitUntil(
    const std::function<bool()>& reached, std::chrono::milliseconds limit,
    std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (reached()) {
            return ::testing::AssertionSuccess();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return ::testing::AssertionFailure() << "still not so after " << limit.count()
                                                 << " ms, asked every " << every.count() << " ms";
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(every, end - now));
    }
}

}  // namespace zentis::testing
