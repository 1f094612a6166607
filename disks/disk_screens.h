// The screens and procedures of the rescue-disk subsystem, as they reach one another. Only
// enterDiskMenu (disks.h) is known outside; the rest is shared within the subsystem and its tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/app.h"

namespace zentis {

// The label's second line: "WIN ME" for version 4.90 (49), "WIN 9x" for every other value.
std::string windowsNameFor(double windowsVersion);

// The disk menu: four items, each action comes back here; E runs start-up again.
Step showDiskMenu(App& app);
// Bright white on black, cursor to row 1, column 1, and the program ends with the screen as it is.
[[noreturn]] void stopProgram(Console& console);

// A disk or set that cannot be made, or was not made whole, says why in red (row 10) with a yellow
// line of detail (row 12), and any key goes back.
void showDiskRefusal(Console& console, const std::string& reason, const std::string& detail);

// True, after a red screen that says so and a key, when drive A: is, holds or lies in the working
// folder: a disk made there would wipe the program's files and replace its COMMAND.COM. Asked
// before a disk maker writes anything.
bool refuseDriveA(App& app);

// AUTOEXEC.BAT, CONFIG.SYS and COPYF.BAT, written afresh into the current folder.
void writeBootFiles(const RunState& state);

// Zips the program, the scanner and the DAT files, cuts the archive in three and writes each
// piece with COPYF.BAT onto its own disk. An archive that three pieces cannot carry is refused
// before it is cut, and no disk is written.
Step createAvDiskSet(App& app);
// How many bytes of AV.ZIP three pieces of CARVE /S AV.ZIP 1400K carry.
std::uint64_t avSetCapacity();

// Turns the disk in drive A: into the boot disk of the rescue set. Does not return when a memory
// driver cannot be had: the program ends.
void createBootDisk(App& app);
void fetchMemoryDrivers(App& app);
void writeMeSystemFiles(App& app);
void runSysCommand(App& app);
void copyBootDiskFiles(App& app);

// The blue page that explains the disk set.
Step showDiskInfo(App& app);

}  // namespace zentis
