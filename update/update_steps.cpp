// Small steps of the DAT update (see update_steps.h).
#include "update/update_steps.h"

#include "host/replace.h"

namespace zentis {

void discardTypedKeys(Console& console) {
    // Each pass drops one key; the first empty answer from pollKey ends the loop.
    while (!console.pollKey().empty()) {
    }
}

std::vector<std::string> noLoadTestWord() {
    std::vector<std::string> lines = {"The scanner could not try the new DAT files."};
    const auto room = dos::host::freeSpace(".");
    // An unknown free space adds nothing, so the first line then stands alone; 4095 counts as
    // full, 4096 does not.
    if (room && *room < 4096) {
        lines.push_back(
            "The disk is full: the scanner found no room to write what it made of them.");
    }
    return lines;
}

std::vector<std::string> extractionProblem(const std::string& name, bool stopped) {
    // A stop is answered before the disk is looked at, so neither `name` nor a full disk is
    // mentioned then.
    if (stopped) {
        return {"The extraction was stopped by Ctrl-C; the DAT files stay as they were."};
    }
    std::vector<std::string> lines = {name + " was not extracted whole."};
    const auto room = dos::host::freeSpace(".");
    if (room && *room < 4096) {
        lines.push_back("The disk is full.");
    } else {
        // Also reached when the free space is unknown, hence the full disk stays among the
        // possible causes.
        lines.push_back("The archive may be damaged or need a password, or the disk may be full.");
    }
    return lines;
}

}  // namespace zentis
