// Launching the scanner: the options and path in force become one command line for the scanner,
// which is shown in yellow and run; afterwards the user chooses between the scanner's report and
// the main menu.
//
// The path is the one piece of the line that comes from the user. It goes in as a literal piece,
// so it reaches the scanner as its path argument, byte for byte, and nothing in it (a >, a |,
// a %, quotes, spaces) is taken by the command interpreter as anything else.
#include "core/colours.h"
#include "core/main_menu.h"
#include "scan/scan.h"

namespace zentis {

namespace {

// The switch of each option, in the order of the options, which is the order on the line.
struct Switch {
    ScanOption option;
    const char* text;
};
constexpr Switch kSwitches[] = {
    {ScanOption::Sub, " /SUB"},
    {ScanOption::All, " /ALL"},
    {ScanOption::Unzip, " /UNZIP"},
    {ScanOption::Analyze, " /ANALYZE"},
    {ScanOption::Clean, " /CLEAN"},
    {ScanOption::Del, " /DEL"},
    {ScanOption::RptAll, " /RPTALL"},
    {ScanOption::RptCor, " /RPTCOR /RPTERR"},
    {ScanOption::Append, " /APPEND"},
    {ScanOption::AllOle, " /ALLOLE"},
    {ScanOption::Move, " /MOVE C:\\INFECTED"},
};

}  // namespace

CommandLine scanCommandLine(const RunState& state) {
    CommandLine line("SCANPM ");
    line.addLiteral(state.scanPath);
    line.add(" /VID");
    line.add(" /REPORT=SCANPM.LOG");
    for (const Switch& s : kSwitches) {
        if (state.option(s.option)) {
            line.add(s.text);
        }
    }
    return line;
}

// The scanner writes its progress from the cursor on and stops on Ctrl-Break (Ctrl-C); whether
// it ran is not examined, the prompt follows in every case.
Step launchScanner(App& app) {
    Console& console = app.console;
    console.clearScreen();
    console.setColour(kLightCyan, kBlack);
    console.printLine("  Press Ctrl-Break to stop scanning. Press any key when scan is finished.");
    const CommandLine line = scanCommandLine(app.state);
    console.setColour(kYellow, kBlack);
    console.printLine(line.display());
    app.commands.runCommand(line);
    console.setColour(kLightCyan, kBlack);
    console.printLine("             Press V to (V)iew log file or M for (M)ain menu");
    for (;;) {
        const Key key = console.nextKey();
        if (key == "M" || key == "m") {
            return Step{showMainMenu};
        }
        if (key == "V" || key == "v") {
            return Step{showScanLog};
        }
    }
}

}  // namespace zentis
