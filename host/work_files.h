// Work files that an ending by a signal removes.
#pragma once

#include <filesystem>

namespace dos::host {

namespace fs = std::filesystem;

// Names (relative to the current folder, or absolute) of work files that an ending by a signal
// (a hang-up, TERM) removes: an update's listing, archive and staging folder. A folder goes when
// it is empty, so its files are named before it. At most 64 names; more are ignored.
void removeOnEnd(const fs::path& name);
// Forgets every name: the work files are the user's again (or gone).
void keepOnEnd();
// Removes what was named, last named first. Safe inside a signal handler.
void removeWorkFilesNow();

}  // namespace dos::host
