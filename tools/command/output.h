// What the interpreter writes, and the keyboard and screen it was started with.
#pragma once

#include <string_view>

namespace command {

// What a command prints goes to standard output, each line ended by CR LF.
void print(std::string_view text);
void printLine(std::string_view text = {});
// What DOS writes to the screen whatever the output is redirected to ("Bad command or file
// name", a refused wipe): standard error, which the interpreter never redirects.
void printScreen(std::string_view line);

// Writes all of `text` to `fd`; false on a write error.
bool writeAll(int fd, std::string_view text);
// The keyboard and screen the interpreter was started with: CON. Kept by keepConsole(), which
// the interpreter calls once as it starts.
int keyboardFd();
int screenFd();
void keepConsole();

}  // namespace command
