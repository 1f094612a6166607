// Files replaced whole: the new content goes to a hidden temporary file beside the old one and is
// renamed over it once complete, so a full disk or a Ctrl-C never leaves half a file, and a link
// being replaced is replaced itself rather than written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/command/interpreter.h"

namespace command {

namespace fs = std::filesystem;

Replacement::Replacement(const fs::path& target, mode_t mode) : target_(target) {
    std::string temp = (target.parent_path() / (".~" + target.filename().string() + ".XXXXXX"));
    fd_ = ::mkstemp(temp.data());
    if (fd_ < 0) {
        return;
    }
    temp_ = temp;
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    ::fchmod(fd_, mode);
}

Replacement::~Replacement() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
    }
}

bool Replacement::commit() {
    if (fd_ < 0) {
        return false;
    }
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!ok || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        return false;
    }
    temp_.clear();
    return true;
}

bool readOnly(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

}  // namespace command
