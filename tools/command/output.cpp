// What the interpreter writes: standard output for what a command prints, standard error for
// what DOS puts on the screen whatever the output goes to, and the console it was started with.
#include "tools/command/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace command {

namespace {

int g_keyboard = -1, g_screen = -1;

}  // namespace

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;  // output gone (closed pipe, full disk)
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void print(std::string_view text) {
    writeAll(1, text);
}

void printLine(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    writeAll(1, line);
}

void printScreen(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    writeAll(2, line);
}

int keyboardFd() {
    return g_keyboard >= 0 ? g_keyboard : 0;
}

int screenFd() {
    return g_screen >= 0 ? g_screen : 1;
}

void keepConsole() {
    g_keyboard = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
    g_screen = ::fcntl(1, F_DUPFD_CLOEXEC, 10);
}

}  // namespace command
