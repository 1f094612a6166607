// The AV disk set: the program (packed as AVPROG.EXE, the name the boot batch starts), the scanner
// and its DAT files go into one zip archive, which is cut into three pieces of at most 1400
// kilobytes; each piece goes, with COPYF.BAT, onto a disk of its own, wiped first. All file work is
// done by command lines; the sequence looks at no result and only waits for the user between disks.
// AV.ZIP and its pieces stay in the current folder afterwards; the next run erases them first.
#include "disks/disk_screens.h"

namespace zentis {

namespace {

void packAvFiles(App& app) {
    Console& console = app.console;
    console.setColour(15, 0);
    console.clearScreen();
    console.positionCursor(10, 28);
    console.printLine("                       ZIPPING AV FILES");
    // The commands run on a screen cleared black on black, so what they print stays unseen.
    console.setColour(0, 0);
    console.clearScreen();
    Commands& commands = app.commands;
    // The work files of an earlier run: the archive and its pieces. Not AV.*, which would also
    // take a DAT file named AV.DAT out of the working folder and out of the set.
    commands.runCommand("ERASE AV.ZIP");
    commands.runCommand("ERASE AV.0??");
    commands.runCommand("RENAME ZENTIS.EXE AVPROG.EXE");
    commands.runCommand("ZIP AV.ZIP AVPROG.EXE SCANPM.EXE *.DAT");
    commands.runCommand("RENAME AVPROG.EXE ZENTIS.EXE");
    console.setColour(15, 0);
    console.clearScreen();
    commands.runCommand("CARVE /S AV.ZIP 1400K");
    console.clearScreen();
}

void drawInstructions(Console& console) {
    console.setColour(11, 0);
    console.positionCursor(5, 1);
    console.printLine("       REQUIRED FILES HAVE BEEN ZIPPED AND SPLIT INTO THREE FILES");
    console.printLine();
    console.printLine("                   YOU NEED THREE FORMATTED DISKS");
    console.printLine();
    console.setColour(14, 0);
    console.print("                    LABEL ALL THREE DISKS ");
    console.setColour(15, 0);
    console.printLine("ZENTIS");
    console.setColour(11, 0);
    console.printLine();
    console.print("                    LABEL THE FIRST DISK ");
    console.setColour(15, 0);
    console.printLine("AV001");
    console.setColour(11, 0);
    console.printLine();
    console.printLine("                  EACH DISK WILL FIRST BE ERASED");
    console.printLine();
    console.setColour(14, 0);
    console.printLine("           PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT");
}

// Enter goes on, Esc gives up; only the key's first character counts, so an extended key (first
// character 0) is neither.
bool readyToCopy(Console& console) {
    for (;;) {
        const Key key = console.nextKey();
        if (key.empty()) {
            continue;
        }
        if (key[0] == '\x1b') {
            return false;
        }
        if (key[0] == '\r') {
            return true;
        }
    }
}

// One further disk: the prompt naming it, then the wipe, its piece and the batch file, each
// followed by a short pause.
void writeLaterDisk(App& app, char digit) {
    Console& console = app.console;
    Commands& commands = app.commands;
    const std::string label = std::string("AV00") + digit;
    const std::string piece = std::string("AV.00") + digit;
    console.clearScreen();
    console.printLine("       INSERT DISK LABELED " + label + " AND PRESS ANY KEY WHEN READY");
    waitForKey(console);
    commands.runCommand("DELTREE /Y A:\\ >NUL");
    shortPause(console);
    console.clearScreen();
    console.printLine("                       COPYING " + piece);
    commands.runCommand("COPY " + piece + " A:");
    shortPause(console);
    console.printLine("                     COPYING BATCH FILE");
    commands.runCommand("COPY COPYF.BAT A:");
    shortPause(console);
}

}  // namespace

Step createAvDiskSet(App& app) {
    Console& console = app.console;
    Commands& commands = app.commands;
    if (refuseDriveA(app)) {
        return Step{showDiskMenu};
    }
    packAvFiles(app);
    drawInstructions(console);
    if (!readyToCopy(console)) {
        return Step{showDiskMenu};
    }
    // The first disk is the one in the drive when Enter is pressed.
    commands.runCommand("DELTREE /Y A:\\ >NUL");
    console.setColour(15, 0);
    console.clearScreen();
    console.printLine("                       COPYING AV.001 ");
    commands.runCommand("COPY AV.001 A:");
    console.printLine("                     COPYING BATCH FILE");
    commands.runCommand("COPY COPYF.BAT A:");
    writeLaterDisk(app, '2');
    writeLaterDisk(app, '3');
    console.clearScreen();
    console.positionCursor(8, 1);
    console.setColour(14, 0);
    console.printLine("                  AV DISK CREATION COMPLETED");
    console.positionCursor(10, 1);
    console.setColour(11, 0);
    console.printLine("                       PRESS ANY KEY");
    waitForKey(console);
    return Step{showDiskMenu};
}

}  // namespace zentis
