// The download of a new DAT set as a transaction: the archive is fetched, its DAT files are
// extracted into a staging folder beside the DATs, the set as it will be (the new files with the
// old ones the archive does not replace) is loaded by the scanner's own engine, and only a set that
// loads is swapped in, all files at once, with OLDZIP$ to match (host/dat_set.h). Otherwise the old
// set and OLDZIP$ stay exactly as they were, the screen says why, and the next check tries again.
// The whole update holds the folder's update lock, so a second copy of the program in the same
// folder is told that an update is running, and the swap uses the very staging folder proven.
//
// The archive comes from a server, so nothing in it is trusted: only the DAT files at its top level
// are ever written, by name; their declared sizes are held against the size limit and the free
// space before anything is extracted; UNZIP checks each entry against the archive as it extracts
// it (one pass over the archive, nothing read back), and the installed files get a mode of their
// own, never the archive's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/colours.h"
#include "core/frame.h"
#include "host/dat_set.h"
#include "host/replace.h"
#include "host/text_file.h"
#include "host/work_files.h"
#include "update/dat_signature.h"
#include "update/listing.h"
#include "update/reason.h"
#include "update/update.h"
#include "update/update_lock.h"
#include "update/update_steps.h"

namespace zentis {

namespace {

// Where the scanner's engine writes what loading the staged set gave.
constexpr const char* kLoadTestFile = "DATTEST.TXT";

CommandLine erase(const std::string& name) {
    return CommandLine("ERASE ").addLiteral(name);
}

// "DAT nnnn" and the words after it on row 10 from `column` on, the number in light cyan.
void drawDatLine(Console& console, int column, const std::string& number, const char* words) {
    drawFrame(console);
    console.positionCursor(10, column);
    console.setColour(kYellow, kBlack);
    console.print("DAT ");
    console.setColour(kLightCyan, kBlack);
    console.print(number);
    console.setColour(kYellow, kBlack);
    console.printLine(words);
}

// The download failed: the archive and the staging folder go, OLDZIP$ and the DATs stay as they
// were, and the screen keeps the reason below the result.
Step showDownloadFailed(App& app, const std::string& number, const std::string& archive,
                        const std::vector<std::string>& reason) {
    discardTypedKeys(app.console);  // the clean-up is never stopped half way
    if (app.commands.fileExists(archive)) {
        app.commands.runCommand(erase(archive));
    }
    if (app.commands.fileExists(kLoadTestFile)) {
        app.commands.runCommand(erase(kLoadTestFile));
    }
    heldUpdate().discardStaging();
    drawDatLine(app.console, 26, number, " COULD NOT BE OBTAINED");
    drawReason(app.console, reason);
    return finishUpdateCheck(app);
}

std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// The DAT files the archive declares at its top level, within the limits, or the reason there are
// none that may be extracted.
struct Tested {
    std::vector<ZipEntry> dats;
    std::vector<std::string> reason;
};

Tested testedDatFiles(App& app, const std::string& archive) {
    Tested t;
    if (!app.commands.fileExists(archive)) {
        t.reason = {"The archive was not received from " + datServerAddress(app.settings.datHost) +
                    "."};
        for (const std::string& line : fetcherLines()) {
            t.reason.push_back(line);
        }
        return t;
    }
    const auto entries = listZipArchive(archive);
    if (!entries) {
        t.reason = {"The archive is damaged or is no zip archive."};
        return t;
    }
    const std::vector<std::string> names = datEntriesToExtract(*entries);
    if (names.empty()) {
        t.reason = {"The archive holds no DAT file."};
        return t;
    }
    // The sizes the archive declares are held against the limit and the disk before anything is
    // read out of it, so a small archive that expands to gigabytes is never extracted.
    std::uint64_t total = 0;
    for (const std::string& name : names) {
        for (const ZipEntry& entry : *entries) {
            if (entry.name == name) {
                t.dats.push_back(entry);
                total += entry.size;
                break;
            }
        }
    }
    const std::uint64_t limit = app.settings.datSizeLimit;
    if (total > limit) {
        t.dats.clear();
        t.reason = {"Its DAT files would take " + megabytes(total) + "; the limit is " +
                        megabytes(limit) + ".",
                    "The limit is the setting DAT_SIZE_LIMIT."};
        return t;
    }
    // Room for the staged files and the scanner's look at them.
    const auto room = dos::host::freeSpace(".");
    if (room && total > *room) {
        t.dats.clear();
        t.reason = {"Its DAT files would take " + megabytes(total) + "; the disk has " +
                    megabytes(*room) + " free."};
        return t;
    }
    return t;
}

// What the scanner's engine said of the staged set: empty when it loaded.
std::vector<std::string> loadTestProblems() {
    std::vector<std::string> lines;
    try {
        dos::TextReader file(kLoadTestFile);
        std::string line;
        while (lines.size() <= kReasonRows && file.readLine(line, 256)) {
            lines.push_back(line);
        }
    } catch (const dos::FileError&) {
        return noLoadTestWord();
    }
    if (!lines.empty() && lines[0] == "DAT SET LOADED") {
        return {};
    }
    if (lines.empty() || lines[0] != "DAT SET NOT LOADED") {
        return noLoadTestWord();
    }
    lines.erase(lines.begin());
    lines.insert(lines.begin(), "The scanner cannot use the new set:");
    return lines;
}

// The screen after a swap that was decided and then could not be made in full: which set is in
// use now, and what the next start does.
std::vector<std::string> swapReason(dos::datset::Installed r, const std::string& error,
                                    const std::string& oldNumber) {
    using dos::datset::Installed;
    const std::string old = oldNumber.empty() ? "old set" : "old set " + oldNumber;
    switch (r) {
        case Installed::NotDecided:
            return {"The set was not installed: " + error, "The " + old + " is in place."};
        case Installed::RolledBack:
            return {"The set could not be swapped in: " + error,
                    "The swap was taken back: the " + old + " is in place."};
        case Installed::LeftOld:
            return {"The set could not be swapped in: " + error,
                    "Scans use the " + old + ". The next start puts the rest of it back."};
        case Installed::LeftNew:
        case Installed::Done:
            break;
    }
    return {"The swap could not be finished: " + error,
            "Scans use the new set meanwhile. The next start finishes the swap."};
}

}  // namespace

namespace {

using Reasons = std::vector<std::string>;

// The archive fetched into the working folder (a copy an earlier try left erased first), and its
// signature proven before anything in it is read; why not, or nothing.
std::optional<Reasons> fetchArchive(App& app, const std::string& archive) {
    Commands& commands = app.commands;
    // The fetcher stores a second copy under another name; one left by an earlier try goes first.
    if (commands.fileExists(archive)) {
        commands.runCommand(erase(archive));
        if (commands.fileExists(archive)) {
            return Reasons{"An earlier " + archive + " cannot be erased."};
        }
    }
    commands.runCommand(
        CommandLine("wget ftp://" + app.settings.datHost + kDatFolder).addLiteral(archive));
    if (commands.fileExists(archive)) {
        if (auto refused = checkArchiveSignature(app, archive); !refused.empty()) {
            return refused;
        }
    }
    return std::nullopt;
}

// The archive's DAT files extracted into the staging folder under the extraction's heading, and
// the short pause after it; the names staged into `staged`, or why not. UNZIP checks each entry
// against the archive while it extracts it and writes nothing of an archive that is damaged; an
// extraction that did not write every DAT file in full (a full disk, a write-protected folder)
// has not obtained the set either.
std::optional<Reasons> extractArchive(App& app, const std::string& archive, const Tested& tested,
                                      std::vector<std::string>& staged) {
    Console& console = app.console;
    console.setColour(kWhite, kBlack);
    console.clearScreen();
    console.setColour(kLightCyan, kBlack);
    console.printLine("                Download complete. Extracting files");
    console.setColour(kWhite, kBlack);
    dos::datset::Update& update = heldUpdate();
    std::string error;
    if (!update.prepareStaging(error)) {
        return Reasons{"No staging folder: " + error};
    }
    const std::string staging = dos::datset::kStagingFolder;
    dos::host::removeOnEnd(staging);
    for (const ZipEntry& dat : tested.dats) {
        dos::host::removeOnEnd(staging + "/" + dat.name);
    }
    CommandLine unzip =
        CommandLine("UNZIP -o -d ").addLiteral(staging).add(" ").addLiteral(archive);
    for (const ZipEntry& dat : tested.dats) {
        unzip.add(" ").addLiteral(dat.name);
    }
    app.commands.runCommand(unzip);
    const bool stopped = app.commands.stoppedByUser();
    shortPause(console);
    for (const ZipEntry& dat : tested.dats) {
        if (update.stagedSize(dat.name) != dat.size) {
            return extractionProblem(dat.name, stopped);
        }
        staged.push_back(dat.name);
    }
    return std::nullopt;
}

// The set as it will be, loaded by the scanner's own engine: its word is read from the file it
// writes, never from an exit status. Why it is refused, or nothing.
std::optional<Reasons> proveStaged(App& app) {
    Commands& commands = app.commands;
    if (commands.fileExists(kLoadTestFile)) {
        commands.runCommand(erase(kLoadTestFile));
    }
    commands.runCommand(CommandLine("SCANPM /LOADTEST=")
                            .addLiteral(dos::datset::kStagingFolder)
                            .add(" /REPORT=")
                            .addLiteral(kLoadTestFile));
    Reasons problems = loadTestProblems();
    if (!problems.empty()) {
        return problems;
    }
    commands.runCommand(erase(kLoadTestFile));
    if (!heldUpdate().stagingIsOurs()) {
        return Reasons{std::string(dos::datset::kStagingFolder) +
                       " was replaced while the new set was tried."};
    }
    return std::nullopt;
}

}  // namespace

Step downloadDatSet(App& app) {
    Console& console = app.console;
    RunState& state = app.state;
    const std::string number = state.candidateDatNumber;
    const std::string archive = "dat-" + number + ".zip";

    console.setColour(kWhite, kBlack);
    console.clearScreen();
    console.setColour(kLightCyan, kBlack);
    console.print("                     FETCHING DAT ");
    console.printLine(number);
    console.setColour(kWhite, kBlack);

    std::string error;
    const UpdateLock lock = holdUpdateLock(error);
    if (lock != UpdateLock::Held) {
        return showDownloadFailed(
            app, number, archive,
            {lock == UpdateLock::Busy ? "Another copy of the program is updating the DAT files."
                                      : "The update lock cannot be taken: " + error});
    }
    dos::host::removeOnEnd(archive);
    dos::host::removeOnEnd(kLoadTestFile);
    if (auto refused = fetchArchive(app, archive)) {
        return showDownloadFailed(app, number, archive, *refused);
    }
    const Tested tested = testedDatFiles(app, archive);
    if (tested.dats.empty()) {
        return showDownloadFailed(app, number, archive, tested.reason);
    }
    std::vector<std::string> staged;
    if (auto failed = extractArchive(app, archive, tested, staged)) {
        return showDownloadFailed(app, number, archive, *failed);
    }
    if (auto refused = proveStaged(app)) {
        return showDownloadFailed(app, number, archive, *refused);
    }

    // From here on a hang-up leaves the swap to the next start: the staging folder is no work
    // file any more once the swap is decided.
    dos::host::keepOnEnd();
    dos::host::removeOnEnd(dos::datset::kUpdateLockFile);
    dos::host::removeOnEnd("dir.txt");  // as the fetcher is told to write it
    dos::host::removeOnEnd(kFetcherLog);
    dos::host::removeOnEnd(archive);
    const std::string today = console.systemDate();
    const dos::datset::Installed installed = heldUpdate().install(staged, {number, today}, error);
    discardTypedKeys(console);
    if (installed != dos::datset::Installed::Done) {
        return showDownloadFailed(app, number, archive,
                                  swapReason(installed, error, state.lastDatNumber));
    }
    app.commands.runCommand(erase(archive));
    shortPause(console);
    state.lastDatNumber = number;
    state.lastDatDate = today;

    drawDatLine(console, 32, number, " OBTAINED");
    drawReason(console, verifiedNote(app));
    return finishUpdateCheck(app);
}

}  // namespace zentis
