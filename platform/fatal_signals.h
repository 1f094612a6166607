// The terminal given back sane when the program dies of a signal.
//
// The program puts the terminal in raw mode; a crash or a kill must not leave the user's shell in
// it. The state the terminal had before the program is saved once, and a handler for each ending
// or crash signal restores it, calls the program's hook and then dies of the signal as it would
// have.
#pragma once

namespace zentis {

// Saves the terminal state and sets handlers for the ending and crash signals (SIGTERM, SIGHUP,
// SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): each restores the terminal, calls the
// hook and then dies of the signal as it would have. SIGTSTP is ignored (Ctrl-Z is a key here).
void installSignalHandlers();
// A function the signal handler calls before the program dies (e.g. to end a running command).
// It runs inside a signal handler, so it may only do async-signal-safe things.
void setSignalHook(void (*hook)());

// Saves the state of the terminal on standard input, once; later calls keep the first.
void saveTerminalState();
// Puts the saved state back, when there is one.
void restoreTerminalState();

}  // namespace zentis
