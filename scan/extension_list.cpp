// The scanner's default list of file extensions: the scanner prints it, the rows around it are
// blanked (only rows 4 to 17 of what it printed, and row 25, stay), and any key goes back to the
// main menu.
#include <string>

#include "core/colours.h"
#include "core/main_menu.h"
#include "scan/scan.h"

namespace zentis {

Step showExtensionList(App& app) {
    Console& console = app.console;
    console.setColour(kWhite, kBlack);
    console.clearScreen();
    app.commands.runCommand("SCANPM /NOMEM /EXTLIST");
    const std::string blank(kCols, ' ');
    console.setColour(kWhite, kBlack);  // whatever the scanner's output did to the pair
    for (int row : {1, 2, 3, 18, 19, 20, 21, 22, 23, 24}) {
        console.positionCursor(row, 1);
        console.print(blank);
    }
    console.positionCursor(3, 1);
    console.setColour(kLightCyan, kBlack);
    console.printLine("          Press any key to return to Menu                       ");
    waitForKey(console);
    return Step{showMainMenu};
}

}  // namespace zentis
