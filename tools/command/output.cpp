// What the interpreter writes: standard output for what a command prints, standard error for
// what DOS puts on the screen whatever the output goes to, and the console it was started with.
#include "tools/command/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/screen_text.h"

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

namespace {

// `text` made safe for the terminal piece by piece between its line ends (CR LF, or LF alone).
std::string safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        const bool crlf = end > 0 && end != text.size() && text[end - 1] == '\r';
        out += dos::printable(text.substr(0, crlf ? end - 1 : end));
        if (end != text.size()) {
            out += crlf ? "\r\n" : "\n";
            ++end;
        }
        text.remove_prefix(end);
    }
    return out;
}

}  // namespace

void print(std::string_view text) {
    writeAll(1, safe(text));
}

void printLine(std::string_view text) {
    writeAll(1, safe(text) + "\r\n");
}

void printScreen(std::string_view text) {
    writeAll(2, safe(text) + "\r\n");
}

void printAsIs(std::string_view text) {
    writeAll(1, text);
}

void printLineAsIs(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    writeAll(1, line);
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
