// The keyboard as curses reports it, turned into the keys of the DOS console.
//
// Curses gives a key code for a key it knows by its escape sequence and a character for the
// rest. The extended keys become character 0 and the DOS scan code; other characters become code
// page 437 bytes, Enter and Backspace in their DOS form.
#pragma once

#include <cwchar>

#include "core/console.h"

namespace zentis {

// Names to curses the sequences of the cursor and function keys in both cursor-key modes (call
// once curses runs on the terminal).
void defineCursorKeys();
// The extended key for a curses key code, or an empty key for one the program does not use.
Key keyOfCode(int code);
// The key for a character curses read.
Key keyOfChar(wint_t wc);

}  // namespace zentis
