// The update check: the listing of the DAT folder on the server, the highest DAT number in it, and
// the screen that says there is nothing new.
//
// The number found is kept in the run state for the whole run, so a later check whose listing
// names no archive compares the number an earlier one found.
#include <optional>
#include <string>
#include <vector>

#include "core/colours.h"
#include "core/frame.h"
#include "core/main_menu.h"
#include "host/update_work.h"
#include "host/work_files.h"
#include "update/dat_signature.h"
#include "update/listing.h"
#include "update/reason.h"
#include "update/update.h"
#include "update/update_lock.h"

namespace zentis {

namespace {

// The record of the update under way in this process (one at a time), from the check to the
// close: a kill leaves its work files named for the next start to remove.
std::optional<dos::updatework::Record>& workRecord() {
    static std::optional<dos::updatework::Record> record;
    return record;
}

// The listing could not be fetched or read: that is a failure, not news. What the fetcher
// printed stays on the screen below it.
// A server that answered but did not hand out the listing (one over DAT_SIZE_LIMIT, an error
// reply) was reached: the heading says the listing could not be read instead.
Step showServerUnreachable(App& app) {
    Console& console = app.console;
    const std::vector<std::string> said = fetcherLines();
    drawFrame(console);
    console.setColour(kYellow, kBlack);
    if (fetcherReachedServer(said)) {
        console.positionCursor(10, 26);
        console.printLine("FTP LISTING COULD NOT BE READ");
    } else {
        console.positionCursor(10, 25);
        console.printLine("FTP SERVER COULD NOT BE REACHED");
    }
    std::vector<std::string> lines = {"The listing was not received from " +
                                      datServerAddress(app.settings.datHost) + "."};
    if (said.empty()) {
        lines.push_back("The fetcher left no listing.");
    }
    lines.insert(lines.end(), said.begin(), said.end());
    drawReason(console, lines);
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
    // The listing and the fetcher's log are work files: an ending by hang-up removes them, and
    // the next start does after a kill.
    workRecord().emplace(".");
    workRecord()->add("dir.txt");
    workRecord()->add(kFetcherLog);
    dos::host::removeOnEnd("dir.txt");  // as the fetcher is told to write it
    dos::host::removeOnEnd(kFetcherLog);
    app.commands.runCommand("wget -nv -O dir.txt ftp://" + app.settings.datHost + kDatFolder);

    const std::optional<Listing> listing = readListing();
    if (!listing) {
        return showServerUnreachable(app);
    }
    // The highest number the server offers is the candidate, wherever the listing names it.
    if (listing->highestNumber) {
        state.candidateDatNumber = *listing->highestNumber;
    }
    // No listing of this run has named an archive yet: there is no number to fetch, whatever
    // OLDZIP$ says. A number that is not above the installed one is never installed: a server
    // that offers only older sets has nothing new.
    if (state.candidateDatNumber.empty() ||
        !datNumberAbove(state.candidateDatNumber, state.lastDatNumber)) {
        return showNoNewDatFile(app);
    }
    const std::string number = state.candidateDatNumber;
    for (const std::string& name : {"dat-" + number + ".zip", "dat-" + number + kSignatureExtension,
                                    std::string("DATTEST.TXT")}) {
        workRecord()->add(name);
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
    dos::host::keepOnEnd();
    if (workRecord()) {
        workRecord()->finish();
        workRecord().reset();
    }
    // The work files of this update are gone: another may begin.
    releaseUpdateLock();
    shortPause(console);
    return Step{showMainMenu};
}

}  // namespace zentis
