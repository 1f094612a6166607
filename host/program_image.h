// What the kernel is asked to run when a program is started from a held handle.
//
// DOS runs a program by its name whatever its attributes, and a Linux program taken off a floppy
// image (mcopy) arrives without its execute bit. Starting a program never changes its file: such a
// file is run from a copy in memory, sealed so that nothing can change it once it is made, and the
// file on the drive keeps its mode. A file that may be executed as it stands is run itself, and a
// file on a drive mounted noexec stays unrunnable (the copy would get around the mount's rule).
#pragma once

#include "host/fd.h"

namespace dos::host {

// A handle the kernel may execute for the program held by `file`: a new handle of the file itself
// when it may be executed as it is (or when it lies on a noexec mount, where the start then fails
// with EACCES as it should), otherwise a sealed, read-only copy of it in memory. Invalid with errno
// set when no copy can be made.
Fd runnableImage(int file);

}  // namespace dos::host
