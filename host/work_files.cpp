// Work files that an ending by a signal removes (see work_files.h).
#include "host/work_files.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace dos::host {

namespace {

constexpr int kMostWorkFiles = 64;
// Fixed storage, because a signal handler must not allocate memory.
char gWorkFiles[kMostWorkFiles][PATH_MAX];
volatile sig_atomic_t gWorkFileCount = 0;

}  // namespace

void removeOnEnd(const fs::path& name) {
    std::error_code ec;
    const fs::path full = name.is_absolute() ? name : fs::current_path(ec) / name;
    const std::string text = full.string();
    const int n = gWorkFileCount;
    // A path of PATH_MAX characters would leave no room for its terminating zero.
    if (ec || n >= kMostWorkFiles || text.size() >= PATH_MAX) {
        return;
    }
    std::memcpy(gWorkFiles[n], text.c_str(), text.size() + 1);
    // Raised after the copy, so the count does not take in a half-written path.
    gWorkFileCount = n + 1;
}

void keepOnEnd() {
    gWorkFileCount = 0;
}

void removeWorkFilesNow() {
    for (int i = gWorkFileCount - 1; i >= 0; --i) {
        // Unlinking a folder gives EISDIR on Linux and EPERM under POSIX; rmdir then takes it only
        // if empty.
        if (::unlink(gWorkFiles[i]) != 0 && (errno == EISDIR || errno == EPERM)) {
            ::rmdir(gWorkFiles[i]);
        }
    }
    gWorkFileCount = 0;
}

}  // namespace dos::host
