// The disk menu, the second hub of the program. Entered from the main menu it first checks for the
// three utility programs the disks need and writes the boot files; coming back from one of its
// actions it only draws itself again. Its exit runs start-up afresh, the only way back to the main
// menu.
#include <string>

#include "core/startup.h"
#include "disks/disk_screens.h"
#include "disks/disks.h"
#include "dos/wipe_guard.h"

namespace zentis {

namespace {

// The utility programs in the order they are probed, with the message each one's absence gives.
// XMSDSK.EXE's message names the driver it stands for.
struct Utility {
    const char* file;
    const char* missing;
};
constexpr Utility kUtilities[] = {
    {"ZIP.EXE", "ZIP.EXE NOT FOUND"},
    {"CARVE.EXE", "CARVE.EXE NOT FOUND"},
    {"XMSDSK.EXE", "XMSDRV.EXE NOT FOUND"},
};

struct MenuItem {
    int row;
    const char* label;
    int labelColour;
    const char* rest;
};
constexpr MenuItem kItems[] = {
    {6, "(I)", 14, "nformation"},
    {8, "(B)", 15, "oot disk create"},
    {10, "(A)", 15, "V Disk set create"},
    {12, "(E)", 11, "xit"},
};

void drawDiskMenu(Console& console) {
    console.setColour(15, 0);
    console.clearScreen();
    for (const MenuItem& item : kItems) {
        console.positionCursor(item.row, 26);
        console.setColour(item.labelColour, 0);
        console.print(item.label);
        console.setColour(7, 0);
        console.printLine(item.rest);
    }
    console.positionCursor(22, 1);
    console.setColour(11, 0);
    console.printLine("                   Emergency boot disk set creation");
}

// The menu letter of a key in upper case, or 0: extended keys never match a letter.
char menuLetter(const Key& key) {
    if (key.size() != 1) {
        return 0;
    }
    const char c = key[0];
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string windowsNameFor(double windowsVersion) {
    return windowsVersion == 49 ? "WIN ME" : "WIN 9x";
}

void stopProgram(Console& console) {
    console.setColour(15, 0);
    console.positionCursor(1, 1);
    console.endProgram();
}

bool refuseDriveA(App& app) {
    const auto& driveA = app.settings.drives[0];
    if (!driveA || !dos::overlapsWorkingFolder(app.settings, *driveA)) {
        return false;
    }
    Console& console = app.console;
    console.setColour(12, 0);
    console.clearScreen();
    console.positionCursor(10, 1);
    console.printLine("       DRIVE A: IS THE WORKING FOLDER, HOLDS IT OR LIES INSIDE IT");
    console.positionCursor(12, 1);
    console.setColour(14, 0);
    console.printLine(
        "   SET DRIVE_A IN ZENTIS.INI TO A FLOPPY DRIVE OR AN EMPTY FOLDER OF ITS OWN");
    console.positionCursor(14, 1);
    console.setColour(15, 0);
    console.printLine("                        NOTHING WAS WRITTEN - PRESS ANY KEY");
    waitForKey(console);
    return true;
}

Step enterDiskMenu(App& app) {
    Console& console = app.console;
    console.setColour(15, 0);
    console.clearScreen();
    console.positionCursor(10, 28);
    console.setColour(12, 0);
    app.state.windowsName = windowsNameFor(app.state.windowsVersion);
    for (const Utility& utility : kUtilities) {
        if (!app.commands.fileExists(utility.file)) {
            console.printLine(utility.missing);
            stopProgram(console);
        }
    }
    writeBootFiles(app.state);
    return Step{showDiskMenu};
}

Step showDiskMenu(App& app) {
    drawDiskMenu(app.console);
    for (;;) {
        switch (menuLetter(app.console.nextKey())) {
            case 'I':
                return Step{showDiskInfo};
            case 'B':
                createBootDisk(app);
                return Step{showDiskMenu};
            case 'A':
                return Step{createAvDiskSet};
            case 'E':
                return Step{startUp};
            default:
                break;
        }
    }
}

}  // namespace zentis
