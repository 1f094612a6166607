// The update check: the listing of the DAT folder on the server, the number of the last DAT
// archive in it, and the screen that says there is nothing new.
//
// The number found is kept in the run state for the whole run, so a later check whose listing
// names no archive compares the number an earlier one found.
#include <string>
#include <vector>

#include "core/colours.h"
#include "core/frame.h"
#include "core/main_menu.h"
#include "dos/host_file.h"
#include "update/listing.h"
#include "update/reason.h"
#include "update/update.h"
#include "update/update_lock.h"

namespace zentis {

namespace {

// The listing could not be fetched or read: that is a failure, not news. What the fetcher
// printed stays on the screen below it.
Step showServerUnreachable(App& app) {
    Console& console = app.console;
    const std::vector<std::string> lines = fetcherLines();
    drawFrame(console);
    console.positionCursor(10, 25);
    console.setColour(kYellow, kBlack);
    console.printLine("FTP SERVER COULD NOT BE REACHED");
    drawReason(console,
               lines.empty() ? std::vector<std::string>{"The fetcher left no listing."} : lines);
    return finishUpdateCheck(app);
}

Step showNoNewDatFile(App& app) {
    Console& console = app.console;
    drawFrame(console);
    console.positionCursor(10, 28);
    console.setColour(kYellow, kBlack);
    console.printLine("NO NEW DAT FILE AVAILABLE");
    return finishUpdateCheck(app);
}

// Another copy of the program holds the folder's update lock: its update is left to finish.
Step showUpdateRunning(App& app, const std::string& error, bool busy) {
    Console& console = app.console;
    drawFrame(console);
    console.positionCursor(10, 25);
    console.setColour(kYellow, kBlack);
    console.printLine(busy ? "A DAT UPDATE IS ALREADY RUNNING" : "NO DAT UPDATE CAN BE MADE");
    drawReason(console,
               busy ? std::vector<std::string>{"Another copy of the program is updating the DAT "
                                               "files of this folder.",
                                               "Press U again once it has finished."}
                    : std::vector<std::string>{"The update lock cannot be taken: " + error});
    // The listing and the fetcher's log are the other update's: they stay.
    console.setColour(kLightRed, kBlack);
    console.positionCursor(12, 28);
    console.printLine(" PRESS ANY KEY FOR MENU");
    waitForKey(console);
    console.setColour(kBlack, kBlack);
    shortPause(console);
    return Step{showMainMenu};
}

}  // namespace

Step checkDatUpdate(App& app) {
    Console& console = app.console;
    RunState& state = app.state;
    console.setColour(kLightCyan, kBlack);
    console.clearScreen();
    console.printLine("              CHECKING FTP DIECTORY FOR NEW DAT UPDATE");
    console.setColour(kWhite, kBlack);
    std::string error;
    if (const UpdateLock lock = holdUpdateLock(error); lock != UpdateLock::Held) {
        return showUpdateRunning(app, error, lock == UpdateLock::Busy);
    }
    // The listing and the fetcher's log are work files: an ending by hang-up removes them.
    dos::host::removeOnEnd("dir.txt");  // as the fetcher is told to write it
    dos::host::removeOnEnd(kFetcherLog);
    app.commands.runCommand("wget -nv -O dir.txt ftp://" + app.settings.datHost + kDatFolder);

    const std::optional<Listing> listing = readListing();
    if (!listing) {
        return showServerUnreachable(app);
    }
    if (listing->lastNumber) {
        state.candidateDatNumber = *listing->lastNumber;
    }
    // No listing of this run has named an archive yet: there is no number to fetch, whatever
    // OLDZIP$ says.
    if (state.candidateDatNumber == state.lastDatNumber || state.candidateDatNumber.empty()) {
        return showNoNewDatFile(app);
    }
    return Step{downloadDatSet};
}

Step finishUpdateCheck(App& app) {
    Console& console = app.console;
    console.setColour(kLightRed, kBlack);
    console.positionCursor(12, 28);
    console.printLine(" PRESS ANY KEY FOR MENU");
    waitForKey(console);
    console.setColour(kBlack, kBlack);
    app.commands.runCommand("ERASE DIR.TXT");
    if (app.commands.fileExists(kFetcherLog)) {
        app.commands.runCommand(CommandLine("ERASE ").addLiteral(kFetcherLog));
    }
    // The work files of this update are gone: another may begin.
    releaseUpdateLock();
    dos::host::keepOnEnd();
    shortPause(console);
    return Step{showMainMenu};
}

}  // namespace zentis
