// The information page of the disk set, the one blue screen of the program. Its last line is
// printed on the last row of the scrolling area, so ending it scrolls the page up by one row and
// the heading leaves the screen; that is how the page stands while it waits for a key.
#include <string>

#include "core/colours.h"
#include "disks/disk_screens.h"

namespace zentis {

namespace {

struct InfoLine {
    int fg;
    const char* text;  // null: the contact line from the settings
};

constexpr InfoLine kPage[] = {
    {kWhite, "        EMERGENCY BOOT DISK SET CREATION FOR ORX AND VELTRA DOS"},
    {kWhite, ""},
    {kWhite, "A total of four formatted disks are required, including one for the boot disk."},
    {kWhite, "This program erases but does not format the disks before writing files. The"},
    {kWhite, "disks should be labeled clearly. The boot disk can be labeled as:"},
    {kYellow, "                          ORX/VELTRA AV BOOT"},
    {kYellow, "                             FOR WIN 9x"},
    {kWhite, "The second line would be 'FOR WIN ME' if the disk is prepared using that OS."},
    {kWhite, "The first of the three AV disks should be labeled as ZENTIS AV001 or as"},
    {kWhite, "CALDRINE AV001 or as PELKO 001 in order to distinquish between the three"},
    {kWhite, "three different interactive programs which can be used. The particular"},
    {kWhite, "interactive DOS program is included and it will run automatically at boot."},
    {kWhite, ""},
    {kWhite, "A special RAM drive creation utility XMSDSK.EXE is copied to the boot disk. It"},
    {kWhite, "is set to create a 10 meg RAM drive with letter Z: assigned. SMARTDRV.EXE is"},
    {kWhite, "included to speed up AV scanning. 16 meg minimum of RAM are required."},
    {kWhite, ""},
    {kWhite, "A batch file named COPYF.BAT is invoked by AUTOEXEC.BAT at boot time. This"},
    {kWhite, "batch controls the process of copying from disks to RAM drive and then"},
    {kWhite, "joining and unzipping the zip of required AV files."},
    {kWhite, ""},
    {kWhite, nullptr},
    {kWhite, ""},
    {kLightRed, "                            Press any key"},
};

}  // namespace

Step showDiskInfo(App& app) {
    Console& console = app.console;
    console.setColour(kWhite, kLightBlue);
    console.clearScreen();
    for (const InfoLine& line : kPage) {
        console.setColour(line.fg, kLightBlue);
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
