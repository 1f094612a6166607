// The keyboard and Ctrl-C.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace command {

// Installs the Ctrl-C handler: Ctrl-C stops the running command, never the interpreter.
void catchCtrlC();
// True once Ctrl-C was pressed since the last takeCtrlC().
bool ctrlCPressed();
// Clears and returns the Ctrl-C mark.
bool takeCtrlC();
// Shows "^C" the way DOS does (unless the terminal already echoed it) and ends the line.
void showCtrlC();
// read() of `fd` that Ctrl-C ends: -1 with errno EINTR when Ctrl-C was pressed, before the wait
// for input began or during it; other interruptions are waited through.
ssize_t readUnlessCtrlC(int fd, void* buf, size_t size);
// Reads one key from standard input (one byte; on a terminal without waiting for Enter). Returns
// false at the end of the input or when Ctrl-C was pressed.
bool readKey(char& key);
// Asks `question` and reads the answer: the first key that is not blank. Y gives true; `repeat`
// asks again until the answer is Y or N. The end of the input counts as N, or as Y with `eofYes`.
bool askYesNo(std::string_view question, bool repeat, bool eofYes = false);

}  // namespace command
