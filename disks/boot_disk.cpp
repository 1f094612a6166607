// The boot disk of the rescue set: a Windows 9x/ME start-up disk that makes a RAM drive and loads
// the scanner from the three AV disks. The memory drivers come from the Windows boot folder, the
// start files from the Windows ME emergency-boot-disk folder or from SYS A:, and the procedure
// starts over, with a beep, until A:\COMMAND.COM has arrived on the disk.
#include "core/colours.h"
#include "disks/disk_screens.h"
#include "host/text_file.h"

namespace zentis {

namespace {

// A memory driver that cannot be had ends the program: the boot disk would not start without it.
[[noreturn]] void showDriverMissing(Console& console, const char* message) {
    console.setColour(kLightRed, kBlack);
    console.clearScreen();
    console.positionCursor(10, 1);
    console.printLine(message);
    console.positionCursor(12, 1);
    console.setColour(kYellow, kBlack);
    console.printLine("               PLEASE COPY HIMEM.SYS AND SMARTDRV.EXE TO THIS FOLDER");
    stopProgram(console);
}

// Only Enter leaves the prompt; there is no way back to the disk menu from here.
void promptForDisk(Console& console) {
    console.setColour(kWhite, kBlack);
    console.clearScreen();
    console.printLine("                  WINDOWS 9X/ME BOOT DISK CREATION");
    console.printLine();
    console.printLine("                 INSERT A FORMATTED DISK IN DRIVE A:");
    console.printLine();
    console.printLine("                      PRESS ENTER WHEN READY");
    while (console.nextKey() != keys::kEnter) {
    }
}

struct BootFile {
    const char* message;
    const char* command;
    const char* name;  // what the copy leaves on A:
};
constexpr BootFile kBootFiles[] = {
    {"COPYING HIMEM.SYS", "COPY HIMEM.SYS A:", "HIMEM.SYS"},
    {"COPYING SMARTDRV.EXE", "COPY SMARTDRV.EXE A:", "SMARTDRV.EXE"},
    {"COPYING CARVE.EXE A:", "COPY CARVE.EXE A:", "CARVE.EXE"},
    {"COPYING UNZIP.EXE A:", "COPY UNZIP.EXE A:", "UNZIP.EXE"},
    {"COPYING XMSDSK.EXE A:", "COPY XMSDSK.EXE A:", "XMSDSK.EXE"},
    {"COPYING COPYF.BAT A:", "COPY COPYF.BAT A:", "COPYF.BAT"},
    {"COPYING AUTOEXEC.BAT A:", "COPY AUTOEXEC.BAT A:", "AUTOEXEC.BAT"},
    {"COPYING CONFIG.SYS A:", "COPY CONFIG.SYS A:", "CONFIG.SYS"},
};

}  // namespace

// The copies write below whatever the screen shows; a driver already in the current folder passes
// even when its copy fails.
void fetchMemoryDrivers(App& app) {
    app.commands.runCommand("COPY %WINBOOTDIR%\\HIMEM.SYS");
    if (!app.commands.fileExists("HIMEM.SYS")) {
        showDriverMissing(app.console,
                          "                       HIMEM.SYS NOT FOUND IN WINDOWS FOLDER");
    }
    app.commands.runCommand("COPY %WINBOOTDIR%\\SMARTDRV.EXE");
    if (!app.commands.fileExists("SMARTDRV.EXE")) {
        showDriverMissing(app.console,
                          "                     SMARTDRV.EXE NOT FOUND IN WINDOWS FOLDER");
    }
}

// Windows ME has no SYS for floppies: its emergency-boot-disk files are copied instead, with an
// MSDOS.SYS of one line made here.
void writeMeSystemFiles(App& app) {
    Commands& commands = app.commands;
    commands.runCommand("COPY %WINBOOTDIR%\\COMMAND\\EBD\\IO.SYS A:");
    commands.runCommand("ATTRIB +r +h +s a:\\io.sys");
    commands.runCommand("COPY %WINBOOTDIR%\\COMMAND\\EBD\\COMMAND.COM A:");
    dos::TextWriter msdos("MSDOS.SYS");
    msdos.writeLine(";format");
    msdos.close();
    commands.runCommand("COPY MSDOS.SYS A:");
    commands.runCommand("ATTRIB +r +s +h A:\\MSDOS.SYS");
    commands.runCommand("ERASE MSDOS.SYS");
}

void runSysCommand(App& app) {
    app.commands.runCommand("SYS A:");
    shortPause(app.console);
}

void copyBootDiskFiles(App& app) {
    Console& console = app.console;
    for (const BootFile& file : kBootFiles) {
        console.clearScreen();
        console.printLine(file.message);
        app.commands.runCommand(file.command);
    }
    // A boot disk that lacks one of them cannot start the set: it is not called finished.
    std::string missing;
    for (const BootFile& file : kBootFiles) {
        if (!app.commands.fileExists(std::string("A:\\") + file.name)) {
            missing += std::string(missing.empty() ? "" : " ") + file.name;
        }
    }
    if (!missing.empty()) {
        console.bell();
        showDiskRefusal(console,
                        "          THE BOOT DISK IS NOT COMPLETE - IT CANNOT START THE AV SET",
                        "           NOT ON THE DISK: " + missing);
        return;
    }
    console.clearScreen();
    console.printLine("                    FINISHED BOOT DISK CREATION");
    console.printLine();
    console.printLine("           MAKE SURE TO SLIDE THE WRITE PROTECT TAB IN PLACE");
    console.printLine();
    console.printLine("                LABEL DISK 'ORX/VELTRA AV BOOT DISK'");
    console.print("                         FOR ");
    console.printLine(app.state.windowsName);
    console.printLine();
    console.printLine("                          PRESS ANY KEY");
    waitForKey(console);
}

void createBootDisk(App& app) {
    Console& console = app.console;
    if (refuseDriveA(app)) {
        return;
    }
    for (;;) {
        fetchMemoryDrivers(app);
        promptForDisk(console);
        console.clearScreen();
        console.printLine("                       COPYING SYSTEM FILES");
        app.commands.runCommand("DELTREE /Y A:\\ >NUL");
        if (app.state.windowsVersion == 49) {
            writeMeSystemFiles(app);
        } else {
            runSysCommand(app);
        }
        shortPause(console);
        if (app.commands.fileExists("A:\\COMMAND.COM")) {
            break;
        }
        console.bell();
    }
    copyBootDiskFiles(app);
}

}  // namespace zentis
