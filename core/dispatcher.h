// Control flow between screens.
//
// Each screen ends by passing control to the next one and never returns to the screen that
// called it. On DOS that is a jump; here a screen returns the next screen as a Step and a small
// dispatcher loop calls it, so a session of any length runs in constant stack.
//
// The same loop is the recovery route: a file operation that fails (dos::FileError) and has no
// handling of its own unwinds its step - every file object closes on the way - and the main menu
// is shown afresh, without a message, the run state untouched.
#pragma once

#include "core/app.h"

namespace zentis {

// Runs screens from `first` on until one ends the program (Console::endProgram or a null Step).
void runScreens(App& app, Step first);

}  // namespace zentis
