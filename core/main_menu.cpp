// The main menu, the hub of the program, and the program's exit.
//
// The menu is drawn afresh from the run state every time it is shown, so it always tells the
// current state: the update line and the last DAT set only when WGET.EXE is there, the disk set
// only on Windows 9x or ME (versions 40 to 49).
#include "core/main_menu.h"

#include <algorithm>

#include <string>

#include "core/colours.h"
#include "core/frame.h"

namespace zentis {

bool updateOffered(const RunState& state) {
    return !state.wgetMissing;
}

bool diskSetOffered(const RunState& state) {
    return !state.wgetMissing && state.windowsVersion >= 40 && state.windowsVersion <= 49;
}

namespace {

bool always(const RunState&) {
    return true;
}

// One item of the menu: where it stands, its key letter (taken in both cases) and the colour of
// that letter, the rest of the word, when it is offered and where its key leads.
struct MenuItem {
    int row;
    char key;
    int keyColour;
    const char* rest;
    bool (*offered)(const RunState&);
    Step (*next)(const App&);
};

// In the order the items are drawn.
constexpr MenuItem kMenu[] = {
    {9, 'S', kWhite, "can", always, [](const App& app) { return app.menu.scan; }},
    {11, 'O', kWhite, "ptions", always, [](const App& app) { return app.menu.options; }},
    {13, 'V', kWhite, "iew default file extension list", always,
     [](const App& app) { return app.menu.extensionList; }},
    {17, 'E', kLightCyan, "xit program", always, [](const App&) { return Step{exitProgram}; }},
    {15, 'C', kWhite, "reate Emergency disk set", diskSetOffered,
     [](const App& app) { return app.menu.diskMenu; }},
    {7, 'U', kWhite, "pdate DAT file", updateOffered,
     [](const App& app) { return app.menu.update; }},
};

// A menu item: the key letter in its colour, the rest of the word in grey, ending the line.
void drawItem(Console& console, const MenuItem& item) {
    console.positionCursor(item.row, 28);
    console.setColour(item.keyColour, kBlack);
    console.print(std::string(1, item.key));
    console.setColour(kGrey, kBlack);
    console.printLine(item.rest);
}

// Columns between "Last DAT update: " and the frame's right edge.
constexpr std::size_t kLastDatRoom = 40;

void drawMainMenu(Console& console, const RunState& state) {
    drawFrame(console);
    console.positionCursor(5, 20);
    console.setColour(kYellow, kBlack);
    console.printLine("Press a letter key to select from menu");
    for (const MenuItem& item : kMenu) {
        if (item.offered(state)) {
            drawItem(console, item);
        }
    }
    if (!updateOffered(state)) {
        return;
    }
    console.positionCursor(3, 20);
    console.setColour(kCyan, kBlack);
    console.printLine(" Alt-Enter toggles full screen on/off");
    console.positionCursor(20, 21);
    console.setColour(kLightRed, kBlack);
    console.print("Last DAT update: ");
    if (state.lastDatDate.empty()) {
        console.setColour(kLightCyan, kBlack);
        console.printLine("None");
    } else {
        // OLDZIP$ is a file anyone may have edited: of its lines, what fits inside the frame.
        console.setColour(kWhite, kBlack);
        std::string tail = state.lastDatDate + "  DAT " + state.lastDatNumber;
        tail.resize(std::min(tail.size(), kLastDatRoom));
        console.printLine(tail);
    }
}

// The item a key chooses, or null.
const MenuItem* chosenItem(const Key& key, const RunState& state) {
    const char letter = keys::letter(key);
    for (const MenuItem& item : kMenu) {
        if (letter == item.key && item.offered(state)) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

Step showMainMenu(App& app) {
    drawMainMenu(app.console, app.state);
    for (;;) {
        if (const MenuItem* item = chosenItem(app.console.nextKey(), app.state)) {
            return item->next(app);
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
    console.setColour(kLightCyan, kBlack);
    console.printLine("Program terminated");
    console.endProgram();
}

}  // namespace zentis
