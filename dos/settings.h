// The settings of this process: the ones every DOS name is resolved against, and the frozen copy
// handed to the programs it starts.
//
// The settings are read once, by the program (or by a COMMAND.COM started from a Linux shell), and
// handed to every child as one frozen copy in the variable ZENTIS_SETTINGS. A process that finds
// that variable takes its settings from it and from nothing else: neither ZENTIS.INI nor a
// ZENTIS_* override can change the drive map of a running machine, just as a DOS machine keeps
// its drives until it is started again. What the settings hold and how the file is read is
// settings_file.h.
#pragma once

#include "dos/settings_file.h"

namespace dos {

// The settings of this process: the frozen copy it was handed when there is one, else read from
// settingsFolder() (loadSettings(folder)).
Settings loadSettings();

// True when this process was handed frozen settings.
bool settingsHandedDown();
// Puts the frozen copy of `s` into this process's environment, for every program it starts.
void handDownSettings(const Settings& s);

// Makes `s` the settings every DOS name in this process is resolved against (see names.h).
void useSettings(const Settings& s);
// Until useSettings is called: the defaults, drive C: at the host's root.
const Settings& activeSettings();

}  // namespace dos
