// The disk menu, the second hub of the program. Entered from the main menu it first checks for the
// three utility programs the disks need and writes the boot files; coming back from one of its
// actions it only draws itself again. Its exit runs start-up afresh, the only way back to the main
// menu.
#include <string>

#include "core/colours.h"
#include "core/startup.h"
#include "disks/disk_screens.h"
#include "disks/disks.h"
#include "host/wipe_guard.h"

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
    {6, "(I)", kYellow, "nformation"},
    {8, "(B)", kWhite, "oot disk create"},
    {10, "(A)", kWhite, "V Disk set create"},
    {12, "(E)", kLightCyan, "xit"},
};

void drawDiskMenu(Console& console) {
    console.setColour(kWhite, kBlack);
    console.clearScreen();
    for (const MenuItem& item : kItems) {
        console.positionCursor(item.row, 26);
        console.setColour(item.labelColour, kBlack);
        console.print(item.label);
        console.setColour(kGrey, kBlack);
        console.printLine(item.rest);
    }
    console.positionCursor(22, 1);
    console.setColour(kLightCyan, kBlack);
    console.printLine("                   Emergency boot disk set creation");
}

}  // namespace

std::string windowsNameFor(double windowsVersion) {
    return windowsVersion == 49 ? "WIN ME" : "WIN 9x";
}

void stopProgram(Console& console) {
    console.setColour(kWhite, kBlack);
    console.positionCursor(1, 1);
    console.endProgram();
}

void showDiskRefusal(Console& console, const std::string& reason, const std::string& detail) {
    console.setColour(kWhite, kBlack);
    console.clearScreen();
    console.positionCursor(10, 1);
    console.setColour(kLightRed, kBlack);
    console.printLine(reason);
    console.positionCursor(12, 1);
    console.setColour(kYellow, kBlack);
    console.printLine(detail.substr(0, 79));
    console.positionCursor(14, 1);
    console.setColour(kWhite, kBlack);
    console.printLine("                            PRESS ANY KEY");
    waitForKey(console);
}

bool refuseDriveA(App& app) {
    const auto& driveA = app.settings.drives[0];
    if (!driveA || !dos::overlapsWorkingFolder(app.settings, *driveA)) {
        return false;
    }
    Console& console = app.console;
    console.setColour(kLightRed, kBlack);
    console.clearScreen();
    console.positionCursor(10, 1);
    console.printLine("       DRIVE A: IS THE WORKING FOLDER, HOLDS IT OR LIES INSIDE IT");
    console.positionCursor(12, 1);
    console.setColour(kYellow, kBlack);
    console.printLine(
        "   SET DRIVE_A IN ZENTIS.INI TO A FLOPPY DRIVE OR AN EMPTY FOLDER OF ITS OWN");
    console.positionCursor(14, 1);
    console.setColour(kWhite, kBlack);
    console.printLine("                        NOTHING WAS WRITTEN - PRESS ANY KEY");
    waitForKey(console);
    return true;
}

Step enterDiskMenu(App& app) {
    Console& console = app.console;
    console.setColour(kWhite, kBlack);
    console.clearScreen();
    console.positionCursor(10, 28);
    console.setColour(kLightRed, kBlack);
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
        switch (keys::letter(app.console.nextKey())) {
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
