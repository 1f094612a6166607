// The information page of the disk set, the one blue screen of the program. Its last line is
// printed on the last row of the scrolling area, so ending it scrolls the page up by one row and
// the heading leaves the screen; that is how the page stands while it waits for a key.
#include <string>

#include "disks/disk_screens.h"

namespace zentis {

namespace {

struct InfoLine {
    int fg;
    const char* text;  // null: the contact line from the settings
};

constexpr InfoLine kPage[] = {
    {15, "        EMERGENCY BOOT DISK SET CREATION FOR ORX AND VELTRA DOS"},
    {15, ""},
    {15, "A total of four formatted disks are required, including one for the boot disk."},
    {15, "This program erases but does not format the disks before writing files. The"},
    {15, "disks should be labeled clearly. The boot disk can be labeled as:"},
    {14, "                          ORX/VELTRA AV BOOT"},
    {14, "                             FOR WIN 9x"},
    {15, "The second line would be 'FOR WIN ME' if the disk is prepared using that OS."},
    {15, "The first of the three AV disks should be labeled as ZENTIS AV001 or as"},
    {15, "CALDRINE AV001 or as PELKO 001 in order to distinquish between the three"},
    {15, "three different interactive programs which can be used. The particular"},
    {15, "interactive DOS program is included and it will run automatically at boot."},
    {15, ""},
    {15, "A special RAM drive creation utility XMSDSK.EXE is copied to the boot disk. It"},
    {15, "is set to create a 10 meg RAM drive with letter Z: assigned. SMARTDRV.EXE is"},
    {15, "included to speed up AV scanning. 16 meg minimum of RAM are required."},
    {15, ""},
    {15, "A batch file named COPYF.BAT is invoked by AUTOEXEC.BAT at boot time. This"},
    {15, "batch controls the process of copying from disks to RAM drive and then"},
    {15, "joining and unzipping the zip of required AV files."},
    {15, ""},
    {15, nullptr},
    {15, ""},
    {12, "                            Press any key"},
};

}  // namespace

Step showDiskInfo(App& app) {
    Console& console = app.console;
    console.setColour(15, 9);
    console.clearScreen();
    for (const InfoLine& line : kPage) {
        console.setColour(line.fg, 9);
        if (line.text != nullptr) {
            console.printLine(line.text);
        } else {
            console.printLine("       " + app.settings.contactLine);
        }
    }
    waitForKey(console);
    return Step{showDiskMenu};
}

}  // namespace zentis
