// The download of a new DAT set: the archive is fetched, tested, its DAT files extracted over
// the old ones, the archive erased, and the number and date recorded in OLDZIP$.
//
// The archive comes from a server, so nothing in it is trusted: it is read back in full before
// anything is extracted, and UNZIP is given by name only the DAT files at the archive's top
// level, so it can never write into a folder, make a link, or replace the programs of the
// working folder; afterwards each DAT file is checked against the archive. A download that
// fails in any way says so and leaves OLDZIP$ as it was, so the next check tries again; one
// that fails before the extraction leaves the DAT files as they were too.
#include <string>
#include <vector>

#include "core/frame.h"
#include "dos/text_file.h"
#include "update/listing.h"
#include "update/update.h"

namespace zentis {

namespace {

CommandLine erase(const std::string& name) {
    return CommandLine("ERASE ").addLiteral(name);
}

// "DAT nnnn" and the words after it on row 10 from `column` on, the number in light cyan.
void drawDatLine(Console& console, int column, const std::string& number, const char* words) {
    drawFrame(console);
    console.positionCursor(10, column);
    console.setColour(14, 0);
    console.print("DAT ");
    console.setColour(11, 0);
    console.print(number);
    console.setColour(14, 0);
    console.printLine(words);
}

// The archive is missing, damaged, holds no DAT file or could not be extracted: it goes, and
// OLDZIP$ stays as it was.
Step showDownloadFailed(App& app, const std::string& number, const std::string& archive) {
    if (app.commands.fileExists(archive)) {
        app.commands.runCommand(erase(archive));
    }
    drawDatLine(app.console, 26, number, " COULD NOT BE OBTAINED");
    return finishUpdateCheck(app);
}

// The DAT files of the archive once it has been read back whole; empty when it is absent,
// damaged, or holds no DAT file that may be extracted.
std::vector<ZipEntry> testedDatFiles(App& app, const std::string& archive) {
    if (!app.commands.fileExists(archive)) {
        return {};
    }
    const auto entries = listZipArchive(archive);
    if (!entries) {
        return {};
    }
    const std::vector<std::string> names = datEntriesToExtract(*entries);
    if (!zipEntriesIntact(archive, names)) {
        return {};
    }
    std::vector<ZipEntry> dats;
    for (const std::string& name : names) {
        for (const ZipEntry& entry : *entries) {
            if (entry.name == name) {
                dats.push_back(entry);
                break;
            }
        }
    }
    return dats;
}

}  // namespace

Step downloadDatSet(App& app) {
    Console& console = app.console;
    Commands& commands = app.commands;
    RunState& state = app.state;
    const std::string number = state.candidateDatNumber;
    const std::string archive = "dat-" + number + ".zip";

    console.setColour(15, 0);
    console.clearScreen();
    console.setColour(11, 0);
    console.print("                     FETCHING DAT ");
    console.printLine(number);
    console.setColour(15, 0);

    // The fetcher stores a second copy under another name; one left by an earlier try goes first.
    if (commands.fileExists(archive)) {
        commands.runCommand(erase(archive));
        if (commands.fileExists(archive)) {
            return showDownloadFailed(app, number, archive);
        }
    }
    commands.runCommand(
        CommandLine("wget ftp://" + app.settings.datHost + kDatFolder).addLiteral(archive));
    const std::vector<ZipEntry> dats = testedDatFiles(app, archive);
    if (dats.empty()) {
        return showDownloadFailed(app, number, archive);
    }

    console.setColour(15, 0);
    console.clearScreen();
    console.setColour(11, 0);
    console.printLine("                Download complete. Extracting files");
    console.setColour(15, 0);
    // DOS names are one name whatever their case, a Linux folder may hold both spellings: an old
    // DAT file takes the new one's spelling first, so that UNZIP replaces it.
    for (const ZipEntry& dat : dats) {
        if (commands.fileExists(dat.name)) {
            commands.runCommand(
                CommandLine("RENAME ").addLiteral(dat.name).add(" ").addLiteral(dat.name));
        }
    }
    CommandLine unzip = CommandLine("UNZIP -o ").addLiteral(archive);
    for (const ZipEntry& dat : dats) {
        unzip.add(" ").addLiteral(dat.name);
    }
    commands.runCommand(unzip);
    shortPause(console);
    // An extraction that did not write every DAT file in full (a full disk, a write-protected
    // folder) has not obtained the set either.
    for (const ZipEntry& dat : dats) {
        if (!fileHolds(dat.name, dat.size, dat.crc)) {
            return showDownloadFailed(app, number, archive);
        }
    }
    commands.runCommand(erase(archive));
    shortPause(console);

    dos::TextWriter record(kUpdateRecordFile);
    const std::string today = console.systemDate();
    record.writeLine(number);
    record.writeLine(today);
    record.close();
    state.lastDatNumber = number;
    state.lastDatDate = today;

    drawDatLine(console, 32, number, " OBTAINED");
    return finishUpdateCheck(app);
}

}  // namespace zentis
