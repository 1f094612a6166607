// The AV disk set: the program (packed as AVPROG.EXE, the name the boot batch starts), the scanner
// and its DAT files go into one zip archive, which is cut into three pieces of at most 1400
// kilobytes; each piece goes, with COPYF.BAT, onto a disk of its own, wiped first. All file work is
// done by command lines. The boot batch asks for three disks and no more, so before CARVE cuts
// anything the archive's size is probed: a set that would need a fourth disk is refused with a
// screen that says so, and no disk is touched. AV.ZIP and its pieces stay in the current folder
// afterwards; the next run erases them first.
#include <cstdint>
#include <optional>

#include "core/colours.h"
#include "disks/disk_screens.h"
#include "host/dat_set.h"

namespace zentis {

namespace {

// CARVE's "1400K" is 1400 kilobytes of 1024 bytes, and each piece begins with a 32-byte header
// of its own (number, count, checksums), so three pieces carry a little less than 4200K of the
// archive.
constexpr std::uint64_t kPieceBytes = 1400 * 1024;
constexpr std::uint64_t kPieceHeaderBytes = 32;

}  // namespace

std::uint64_t avSetCapacity() {
    return 3 * (kPieceBytes - kPieceHeaderBytes);
}

namespace {

std::string kilobytes(std::uint64_t bytes, bool roundUp) {
    return std::to_string(roundUp ? (bytes + 1023) / 1024 : bytes / 1024);
}

// Zips the set and cuts it in three; false, after the screen that says why, when there is no set
// of three pieces to write.
bool packAvFiles(App& app) {
    Console& console = app.console;
    console.setColour(kWhite, kBlack);
    console.clearScreen();
    console.positionCursor(10, 28);
    console.printLine("                       ZIPPING AV FILES");
    // The commands run on a screen cleared black on black, so what they print stays unseen.
    console.setColour(kBlack, kBlack);
    console.clearScreen();
    Commands& commands = app.commands;
    // The work files of an earlier run: the archive and its pieces. Not AV.*, which would also
    // take a DAT file named AV.DAT out of the working folder and out of the set.
    commands.runCommand("ERASE AV.ZIP");
    commands.runCommand("ERASE AV.0??");
    commands.runCommand("RENAME ZENTIS.EXE AVPROG.EXE");
    {
        // The DATs go into the archive as one set: under the set's lock held shared, which the
        // swap of an update (another copy of the program in this folder) takes exclusively, the
        // archive never holds half of the old set and half of the new.
        const dos::datset::SetLock set(".", false);
        commands.runCommand("ZIP AV.ZIP AVPROG.EXE SCANPM.EXE *.DAT");
    }
    commands.runCommand("RENAME AVPROG.EXE ZENTIS.EXE");
    // The size is known once the archive is made, so a set too big for three disks is refused
    // before CARVE writes a single piece. The archive's size is rounded up and the disks' room
    // down, so a set that does not fit never reads as one that does.
    const std::optional<std::uint64_t> size = commands.fileSize("AV.ZIP");
    if (!size) {
        showDiskRefusal(console,
                        "               AV FILES COULD NOT BE ZIPPED - NO DISK WAS WRITTEN",
                        "                     ZIP.EXE LEFT NO AV.ZIP IN THIS FOLDER");
        return false;
    }
    if (*size > avSetCapacity()) {
        showDiskRefusal(console,
                        "           AV FILES DO NOT FIT ON THREE DISKS - NO DISK WAS WRITTEN",
                        "           AV.ZIP IS " + kilobytes(*size, true) +
                            " KB; THREE DISKS HOLD " + kilobytes(avSetCapacity(), false) + " KB");
        return false;
    }
    console.setColour(kWhite, kBlack);
    console.clearScreen();
    commands.runCommand("CARVE /S AV.ZIP 1400K");
    // A cut that stopped half way (a full disk) leaves fewer than three pieces.
    for (const char* piece : {"AV.001", "AV.002", "AV.003"}) {
        if (!commands.fileExists(piece)) {
            showDiskRefusal(
                console, "               AV FILES COULD NOT BE SPLIT - NO DISK WAS WRITTEN",
                std::string("                    CARVE.EXE LEFT NO ") + piece + " IN THIS FOLDER");
            return false;
        }
    }
    console.clearScreen();
    return true;
}

void drawInstructions(Console& console) {
    console.setColour(kLightCyan, kBlack);
    console.positionCursor(5, 1);
    console.printLine("       REQUIRED FILES HAVE BEEN ZIPPED AND SPLIT INTO THREE FILES");
    console.printLine();
    console.printLine("                   YOU NEED THREE FORMATTED DISKS");
    console.printLine();
    console.setColour(kYellow, kBlack);
    console.print("                    LABEL ALL THREE DISKS ");
    console.setColour(kWhite, kBlack);
    console.printLine("ZENTIS");
    console.setColour(kLightCyan, kBlack);
    console.printLine();
    console.print("                    LABEL THE FIRST DISK ");
    console.setColour(kWhite, kBlack);
    console.printLine("AV001");
    console.setColour(kLightCyan, kBlack);
    console.printLine();
    console.printLine("                  EACH DISK WILL FIRST BE ERASED");
    console.printLine();
    console.setColour(kYellow, kBlack);
    console.printLine("           PRESS ENTER WHEN READY TO COPY OR ESC TO QUIT");
}

// Enter goes on, Esc gives up; only the key's first character counts, so an extended key (first
// character 0) is neither.
bool readyToCopy(Console& console) {
    for (;;) {
        const Key key = console.nextKey();
        if (key.starts_with(keys::kEsc)) {
            return false;
        }
        if (key.starts_with(keys::kEnter)) {
            return true;
        }
    }
}

// The wipe, the piece and the batch file onto the disk in drive A:. The first disk goes without
// pauses; the others pause after each of the three.
void copyDisk(App& app, char digit, bool pauses) {
    Console& console = app.console;
    Commands& commands = app.commands;
    const std::string piece = std::string("AV.00") + digit;
    commands.runCommand("DELTREE /Y A:\\ >NUL");
    if (pauses) {
        shortPause(console);
    }
    console.setColour(kWhite, kBlack);
    console.clearScreen();
    // The first piece's status line keeps the trailing space it has always had.
    console.printLine("                       COPYING " + piece + (digit == '1' ? " " : ""));
    commands.runCommand("COPY " + piece + " A:");
    if (pauses) {
        shortPause(console);
    }
    console.printLine("                     COPYING BATCH FILE");
    commands.runCommand("COPY COPYF.BAT A:");
    if (pauses) {
        shortPause(console);
    }
}

// Writes one disk until the probe finds its piece and COPYF.BAT on it: a disk that took neither
// (none in the drive, write-protected, full) is asked for again with a bell, so the completion
// screen never stands for a set that lacks a disk. False when the user gives up with Esc.
bool writeDisk(App& app, char digit) {
    Console& console = app.console;
    const std::string label = std::string("AV00") + digit;
    const std::string piece = std::string("A:\\AV.00") + digit;
    if (digit != '1') {
        console.clearScreen();
        console.printLine("       INSERT DISK LABELED " + label + " AND PRESS ANY KEY WHEN READY");
        waitForKey(console);
    }
    copyDisk(app, digit, digit != '1');
    while (!app.commands.fileExists(piece) || !app.commands.fileExists("A:\\COPYF.BAT")) {
        console.bell();
        console.setColour(kWhite, kBlack);
        console.clearScreen();
        console.positionCursor(10, 1);
        console.setColour(kLightRed, kBlack);
        console.printLine("                     DISK " + label + " COULD NOT BE WRITTEN");
        console.positionCursor(12, 1);
        console.setColour(kYellow, kBlack);
        console.printLine("      INSERT A WRITABLE DISK LABELED " + label +
                          ", THEN PRESS ENTER, OR ESC TO QUIT");
        if (!readyToCopy(console)) {
            return false;
        }
        copyDisk(app, digit, true);
    }
    return true;
}

}  // namespace

Step createAvDiskSet(App& app) {
    Console& console = app.console;
    if (refuseDriveA(app)) {
        return Step{showDiskMenu};
    }
    if (!packAvFiles(app)) {
        return Step{showDiskMenu};
    }
    drawInstructions(console);
    if (!readyToCopy(console)) {
        return Step{showDiskMenu};
    }
    // The first disk is the one in the drive when Enter is pressed.
    for (const char digit : {'1', '2', '3'}) {
        if (!writeDisk(app, digit)) {
            return Step{showDiskMenu};
        }
    }
    console.clearScreen();
    console.positionCursor(8, 1);
    console.setColour(kYellow, kBlack);
    console.printLine("                  AV DISK CREATION COMPLETED");
    console.positionCursor(10, 1);
    console.setColour(kLightCyan, kBlack);
    console.printLine("                       PRESS ANY KEY");
    waitForKey(console);
    return Step{showDiskMenu};
}

}  // namespace zentis
