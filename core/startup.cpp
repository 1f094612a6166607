// Start-up: the screen goes black, the Windows version is read from VER, WGET.EXE and SCANPM.EXE
// are probed, OLDZIP$ and PROFILE$ are loaded, and the main menu is shown. It runs again in full
// whenever the user leaves the disk menu, so every probe and both files are taken afresh.
#include "core/startup.h"

#include "core/colours.h"
#include "core/frame.h"
#include "core/main_menu.h"
#include "host/dat_set.h"
#include "host/text_file.h"
#include "host/update_work.h"

namespace zentis {

void probeWindowsVersion(App& app) {
    app.commands.runCommand("VER >VER.TXT");
    shortPause(app.console);
    std::string text;
    app.state.windowsVersion = 0;
    try {
        dos::TextReader file(kVersionFile);
        // Character by character, as DOS reads it: the read that finds the end of the file adds
        // nothing, so the file's last character never reaches the text.
        char c;
        bool have = file.readChar(c);
        while (have) {
            char next;
            have = file.readChar(next);
            if (have) {
                text += c;
                c = next;
            }
        }
    } catch (const dos::FileError&) {
        // No VER.TXT (a write-protected folder, say): no version was found.
        text.clear();
    }
    app.state.windowsVersion = versionFromVerText(text);
    app.commands.runCommand("ERASE VER.TXT");
    shortPause(app.console);
}

namespace {

Step showScannerMissing(App& app) {
    Console& console = app.console;
    drawFrame(console);
    console.positionCursor(7, 1);
    console.setColour(kYellow, kBlack);
    console.printLine("                SCANPM.EXE Was not found in this folder");
    console.positionCursor(9, 1);
    console.setColour(kLightCyan, kBlack);
    console.printLine("                         PROGRAM TERMINATED");
    console.endProgram();
}

}  // namespace

Step startUp(App& app) {
    Console& console = app.console;
    RunState& state = app.state;
    console.setColour(kBlack, kBlack);
    console.clearScreen();
    probeWindowsVersion(app);
    state.wgetMissing = !app.commands.fileExists("WGET.EXE");
    if (!app.commands.fileExists("SCANPM.EXE")) {
        return showScannerMissing(app);
    }
    // A DAT update that an earlier run left half done is finished (or taken back) before OLDZIP$
    // is read, so the record always matches the set beside the scanner.
    dos::datset::recoverDatSet(".");
    // The work files of an update that was killed (the listing, the archive, the logs) go too.
    dos::updatework::removeLeftovers(".");
    loadUpdateRecord(state);
    setDefaultOptions(state);
    app.recoveryInstalled = true;
    loadProfile(state);
    return Step{showMainMenu};
}

}  // namespace zentis
