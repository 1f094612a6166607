// The scan options screen: eleven on/off options switched by single keys, the drive/path a scan
// covers, and the prompt that saves both to PROFILE$ on the way back to the main menu.
//
// Every change goes into the run state at once, so the next scan uses it whether or not it is
// saved. The screen keeps nothing of its own: each draw starts from a cleared screen and the run
// state.
#include <optional>
#include <string>

#include "core/colours.h"
#include "core/frame.h"
#include "core/main_menu.h"
#include "scan/scan.h"

namespace zentis {

namespace {

// One item of the screen: where it stands, its key text in yellow, then its label, bright white
// for an option that is on and grey for one that is off, else in a colour of its own.
struct Item {
    int row;
    int col;
    const char* key;  // nullptr: the item has no key text
    const char* label;
    std::optional<ScanOption> option;
    int labelColour;  // for an item without an option
};

// In the order the items are drawn. The scan path (label nullptr) shows the run state's text.
const Item kItems[] = {
    {21, 28, "R", "eturn to main menu", std::nullopt, kGrey},
    {3, 1, "I", "gnore file extensions (all OLE)", ScanOption::AllOle, kBlack},
    {5, 1, "S", "ubdirectory scanning", ScanOption::Sub, kBlack},
    {7, 1, "A", "ll file extensions", ScanOption::All, kBlack},
    {9, 1, "C", "ompressed files", ScanOption::Unzip, kBlack},
    {11, 1, "H", "euristics", ScanOption::Analyze, kBlack},
    {13, 1, "P", "ath select:", std::nullopt, kGrey},
    {14, 1, nullptr, nullptr, std::nullopt, kWhite},
    {3, 46, "D", "isinfect infected files", ScanOption::Clean, kBlack},
    {5, 46, "E", "rase infected files", ScanOption::Del, kBlack},
    {7, 46, "M", "ove infected to C:\\INFECTED", ScanOption::Move, kBlack},
    {9, 46, "L", "og append (append to log file)", ScanOption::Append, kBlack},
    {11, 46, "1 ", "Report all files scanned", ScanOption::RptAll, kBlack},
    {13, 46, "2 ", "Report corrupted files and errors", ScanOption::RptCor, kBlack},
};

// The keys that switch one option each (D and E are handled apart: each is refused while the
// other option is on).
struct Toggle {
    char key;
    ScanOption option;
};
constexpr Toggle kToggles[] = {
    {'I', ScanOption::AllOle}, {'1', ScanOption::RptAll}, {'2', ScanOption::RptCor},
    {'M', ScanOption::Move},   {'L', ScanOption::Append}, {'S', ScanOption::Sub},
    {'A', ScanOption::All},    {'C', ScanOption::Unzip},  {'H', ScanOption::Analyze},
};

void drawOptions(Console& console, const RunState& state) {
    console.setColour(kYellow, kBlack);
    console.clearScreen();
    for (const Item& item : kItems) {
        console.positionCursor(item.row, item.col);
        if (item.key != nullptr) {
            console.setColour(kYellow, kBlack);
            console.print(item.key);
        }
        const int colour =
            item.option ? (state.option(*item.option) ? kWhite : kGrey) : item.labelColour;
        console.setColour(colour, kBlack);
        console.printLine(item.label != nullptr ? std::string(item.label) : state.scanPath);
    }
}

// Offers the path entry until a text passes the check; rows 14 to 22 are blanked for it.
void enterScanPath(Console& console, RunState& state) {
    for (;;) {
        console.setColour(kWhite, kBlack);
        console.positionCursor(14, 1);
        for (int i = 0; i < 9; ++i) {
            console.print(std::string(kCols, ' '));
        }
        console.positionCursor(14, 1);
        console.setColour(kWhite, kRed);
        std::string text = console.readLine();
        if (scanPathAccepted(text)) {
            state.scanPath = std::move(text);
            return;
        }
    }
}

Step showSavePrompt(App& app) {
    Console& console = app.console;
    drawFrame(console);
    console.positionCursor(10, 26);
    console.setColour(kWhite, kBlack);
    console.printLine("Save profile? [Y/N]");
    for (;;) {
        const char letter = keys::letter(console.nextKey());
        if (letter == 'N') {
            return Step{showMainMenu};
        }
        if (letter == 'Y') {
            break;
        }
    }
    console.setColour(kBlack, kBlack);
    console.clearScreen();
    // Written beside the old file and put in its place only when complete: a failure leaves
    // the old PROFILE$ whole, and the recovery route brings back the main menu.
    saveProfile(app.state);
    return Step{showMainMenu};
}

}  // namespace

bool scanPathAccepted(std::string_view text) {
    if (text.size() < 2 || text[1] != ':') {
        return false;
    }
    const char drive = text[0];
    return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
}

Step showScanOptions(App& app) {
    Console& console = app.console;
    RunState& state = app.state;
    drawOptions(console, state);
    for (;;) {
        const char letter = keys::letter(console.nextKey());
        if (letter == 'R') {
            return Step{showSavePrompt};
        }
        if (letter == 'P') {
            enterScanPath(console, state);
            drawOptions(console, state);
            continue;
        }
        // Disinfecting and erasing exclude each other: either key is refused while the other
        // option is on, and the screen is drawn again all the same.
        if (letter == 'D' || letter == 'E') {
            const ScanOption own = letter == 'D' ? ScanOption::Clean : ScanOption::Del;
            const ScanOption other = letter == 'D' ? ScanOption::Del : ScanOption::Clean;
            if (!state.option(other)) {
                state.toggle(own);
            }
            drawOptions(console, state);
            continue;
        }
        for (const Toggle& t : kToggles) {
            if (letter == t.key) {
                state.toggle(t.option);
                drawOptions(console, state);
                break;
            }
        }
    }
}

}  // namespace zentis
