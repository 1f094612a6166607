// Ctrl-C, and a hang-up or termination of the terminal: each asks the scanner to stop. The
// handlers only set a flag, which the main thread reads between results and while it waits; the
// threads the scanner starts take no signals at all, so every stop reaches the main thread.
#pragma once

#include <signal.h>

#include <atomic>

namespace scanpm {

// Set by the signal handlers: the scan is to stop.
bool stopRequested();
// The same, for waits that look at a flag.
const std::atomic<bool>& stopFlag();
// Installs the handlers of Ctrl-C, hang-up and termination for the calling (main) thread.
void installStopHandlers();

// While armed, a stop ends the process from the handler itself, with calls a handler may make:
// it writes one byte to `tell`, waits for one byte on `told` (another process says so and writes
// what is to be written meanwhile), and ends the process with `status`. For work the main thread
// cannot leave (a DAT load the engine cannot stop) without a thread beside it.
void armEndOnStop(int tell, int told, int status);
// Disarmed again: a stop from now on only sets the flag.
void disarmEndOnStop();

// Blocks every signal in the calling thread while it lives, so that the threads started meanwhile
// inherit a mask that takes none; the main thread's mask is put back at the end.
class SignalsBlocked {
  public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t old_;
};

}  // namespace scanpm
