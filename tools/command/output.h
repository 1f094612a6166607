// What the interpreter writes, and the keyboard and screen it was started with.
#pragma once

#include <string_view>

namespace command {

// What a command prints goes to standard output, each line ended by CR LF. It holds names from
// the disk and words from the command line, which may hold any byte: what a terminal would act on
// (ESC, BEL, a lone CR, ...) is shown as '?', as the scanner shows it (dos::printable); the line
// ends a text holds stay.
void print(std::string_view text);
void printLine(std::string_view text = {});
// What DOS writes to the screen whatever the output is redirected to ("Bad command or file
// name", a refused wipe): standard error, which the interpreter never redirects. Made safe too.
void printScreen(std::string_view line);
// What goes out byte for byte, as DOS sends it: a file TYPE shows, the text ECHO is given, the
// sequence CLS clears the screen with.
void printAsIs(std::string_view text);
void printLineAsIs(std::string_view text);

// Writes all of `text` to `fd`; false on a write error.
bool writeAll(int fd, std::string_view text);
// The keyboard and screen the interpreter was started with: CON. Kept by keepConsole(), which
// the interpreter calls once as it starts.
int keyboardFd();
int screenFd();
void keepConsole();

}  // namespace command
