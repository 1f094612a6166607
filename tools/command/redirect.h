// Redirections and pipes: DOS names and devices opened as a command's standard handles.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "dos/host_file.h"
#include "tools/command/parse.h"

namespace command {

// Standard handles moved aside while a command runs redirected; put back on destruction.
class HandleSwap {
  public:
    HandleSwap() = default;
    HandleSwap(const HandleSwap&) = delete;
    HandleSwap& operator=(const HandleSwap&) = delete;
    ~HandleSwap();
    void replace(int fd, int with);

  private:
    std::vector<std::pair<int, int>> saved_;
};

// A redirection target, open for the command. Output to a file goes to a Replacement put in the
// file's place when the command has ended, so the name is replaced whole: a link there is
// replaced itself and a second hard link (perhaps to a file outside the drive) keeps its text.
struct OpenTarget {
    dos::host::Fd fd;
    std::unique_ptr<dos::host::Replacement> replacement;
    int handle() const { return replacement ? replacement->fd() : fd.get(); }
};

// Opens a redirection target; nullopt after printing the DOS message when it cannot be opened.
std::optional<OpenTarget> openTarget(const Redirect& redirect);

// A temporary file for one pipe, removed from the folder at once: only its handles are needed.
int pipeFile();

}  // namespace command
