// The main menu, the hub of the program, and the program's exit.
//
// The menu is drawn afresh from the run state every time it is shown, so it always tells the
// current state: the update line and the last DAT set only when WGET.EXE is there, the disk set
// only on Windows 9x or ME (versions 40 to 49).
#include <string>

#include "core/frame.h"
#include "core/screens.h"

namespace zentis {

namespace {

bool updateOffered(const RunState& state) {
    return !state.wgetMissing;
}

bool diskSetOffered(const RunState& state) {
    return !state.wgetMissing && state.windowsVersion >= 40 && state.windowsVersion <= 49;
}

// A menu item: the key letter in its colour, the rest of the word in grey, ending the line.
void drawItem(Console& console, int row, int keyColour, const char* key, const char* rest) {
    console.positionCursor(row, 28);
    console.setColour(keyColour, 0);
    console.print(key);
    console.setColour(7, 0);
    console.printLine(rest);
}

void drawMainMenu(Console& console, const RunState& state) {
    drawFrame(console);
    console.positionCursor(5, 20);
    console.setColour(14, 0);
    console.printLine("Press a letter key to select from menu");
    drawItem(console, 9, 15, "S", "can");
    drawItem(console, 11, 15, "O", "ptions");
    drawItem(console, 13, 15, "V", "iew default file extension list");
    drawItem(console, 17, 11, "E", "xit program");
    if (diskSetOffered(state)) {
        drawItem(console, 15, 15, "C", "reate Emergency disk set");
    }
    if (!updateOffered(state)) {
        return;
    }
    console.positionCursor(3, 20);
    console.setColour(3, 0);
    console.printLine(" Alt-Enter toggles full screen on/off");
    drawItem(console, 7, 15, "U", "pdate DAT file");
    console.positionCursor(20, 21);
    console.setColour(12, 0);
    console.print("Last DAT update: ");
    if (state.lastDatDate.empty()) {
        console.setColour(11, 0);
        console.printLine("None");
    } else {
        console.setColour(15, 0);
        console.print(state.lastDatDate);
        console.print("  DAT ");
        console.printLine(state.lastDatNumber);
    }
}

}  // namespace

Step showMainMenu(App& app) {
    drawMainMenu(app.console, app.state);
    for (;;) {
        const Key key = app.console.nextKey();
        if (key == "S" || key == "s") {
            return Step{runScan};
        }
        if (key == "O" || key == "o") {
            return Step{showScanOptions};
        }
        if (key == "V" || key == "v") {
            return Step{showExtensionList};
        }
        if (key == "E" || key == "e") {
            return Step{exitProgram};
        }
        if ((key == "U" || key == "u") && updateOffered(app.state)) {
            return Step{checkDatUpdate};
        }
        if ((key == "C" || key == "c") && diskSetOffered(app.state)) {
            return Step{enterDiskMenu};
        }
    }
}

Step exitProgram(App& app) {
    // Only the program's own temporary files go; whatever else lies in the folder stays.
    for (const char* name : {kListingFile, kVersionFile}) {
        if (app.commands.fileExists(name)) {
            app.commands.runCommand(std::string("ERASE ") + name);
        }
    }
    Console& console = app.console;
    drawFrame(console);
    console.positionCursor(10, 28);
    console.setColour(11, 0);
    console.printLine("Program terminated");
    console.endProgram();
}

}  // namespace zentis
