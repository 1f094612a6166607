// Running the project's programs from the tests: a child process with its own environment and
// folder, its output captured, and tmux sessions for what a person at a terminal would see.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zentis::testing {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::filesystem::path cwd;               // empty: the current folder
    std::map<std::string, std::string> env;  // added to (or replacing) the environment
    std::vector<std::string> unset;          // removed from the environment
    std::optional<std::string> input;        // stdin; nullopt: /dev/null
};

// Runs argv[0] (a path) with the arguments, waits, and returns what it wrote.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Where the built programs are ($ZENTIS_BIN) and the source tree ($ZENTIS_SOURCE).
std::filesystem::path binDir();
std::filesystem::path sourceDir();

// Makes (or refreshes) a working folder with scripts/make-folder from the built programs; throws
// when it fails. A new (or empty) folder gets a copy of the one make-folder made once for these
// programs.
void makeWorkingFolder(const std::filesystem::path& dir);

// A tmux server of its own (a socket per session) with one window of the given size.
class Tmux {
  public:
    Tmux(const std::string& command, int width, int height, const std::filesystem::path& cwd = {});
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    static bool available();
    // tmux send-keys with these arguments (key names such as "Enter", or -l literal text).
    void sendKeys(const std::vector<std::string>& keys);
    // The visible lines of the pane (with -e: colour escape sequences kept).
    std::vector<std::string> capture(bool colours = false);
    // Polls the pane until some line holds `text`; false after `timeout`.
    bool waitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Polls until the pane's line `row` (1-based) holds `text` at `col` (1-based, in characters).
    bool waitForAt(int row, int col, const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void resize(int width, int height);
    // From now on everything the pane's program writes, escape sequences and all, is appended to
    // `file`: a screen drawn again exactly as it stood shows there, not in the pane.
    void recordOutput(const std::filesystem::path& file);
    // Polls the recorded output until it holds `text`; false after `timeout`.
    bool waitForRecorded(const std::string& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The process the pane runs (the command it was started with); 0 when it has ended.
    pid_t panePid();

  private:
    ProcessResult tmux(std::vector<std::string> args);
    std::string socket_;
    std::filesystem::path recording_;
};

// The characters of a UTF-8 line from column `col` (1-based) on.
std::string columnsFrom(const std::string& utf8Line, int col, size_t count);

}  // namespace zentis::testing
