// The real command runner: the command interpreter in a pseudo-terminal.
//
// runCommand starts COMSPEC (by default COMMAND.COM in the current folder) as "COMSPEC /C line" in
// a pseudo-terminal of 80 x 25, passes the keys typed meanwhile to it, and interprets what it
// writes with libvterm into the console's screen model, from the cursor on: text the child writes
// without a colour of its own takes the colour pair already in the cell, text with its own colour
// shows that colour, scrolling stays within rows 1 to 24, and the cursor ends where the child left
// it. Ctrl-C (and Ctrl-Break) interrupt the child's process group, never the program itself.
#pragma once

#include <string>

#include "core/commands.h"
#include "core/console.h"

namespace zentis {

class PtyCommands : public Commands {
  public:
    explicit PtyCommands(Console& console);
    void runCommand(const CommandLine& line) override;
    bool fileExists(std::string_view dosName) override { return probeFile(dosName); }
    std::optional<std::uint64_t> fileSize(std::string_view dosName) override {
        return probeFileSize(dosName);
    }
    bool stoppedByUser() const override { return stopped_; }

  private:
    Console& console_;
    bool stopped_ = false;
};

// Host path of the command interpreter: $COMSPEC resolved as a DOS name (a name holding '/' is
// taken as a host path), or COMMAND.COM in the current folder when COMSPEC is not set.
std::string commandInterpreterPath();

// Process id of the running child, or 0; lets a signal handler end it with the program.
int runningChildGroup();

}  // namespace zentis
