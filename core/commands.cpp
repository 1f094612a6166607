// Command lines built from pieces, and the DOS way of asking whether a file is there.
//
// The program never learns the exit status of a command; afterwards it opens the files the
// command should have made. probeFile is that open, done the way DOS does it: the name is
// resolved case-insensitively on its drive, and anything that is not a readable file - a folder,
// a drive with no disk, a missing path - counts as absent.
#include "core/commands.h"

#include <sys/stat.h>

#include <algorithm>

#include "dos/literal.h"
#include "dos/names.h"
#include "host/beneath.h"
#include "host/drives.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"

namespace zentis {

// The literal mark may only open and close a sealed piece, so ordinary text never carries one.
CommandLine& CommandLine::add(std::string_view text) {
    std::string piece(text);
    piece.erase(std::remove(piece.begin(), piece.end(), dos::kLiteralMark), piece.end());
    pieces_.push_back({std::move(piece), false});
    return *this;
}

CommandLine& CommandLine::addLiteral(std::string_view bytes) {
    pieces_.push_back({std::string(bytes), true});
    return *this;
}

std::string CommandLine::display() const {
    std::string line;
    for (const Piece& piece : pieces_) {
        line += piece.text;
    }
    return line;
}

std::string CommandLine::encoded() const {
    std::string line;
    for (const Piece& piece : pieces_) {
        line += piece.literal ? dos::sealLiteral(piece.text) : piece.text;
    }
    return line;
}

bool probeFile(std::string_view dosName) {
    return probeFileSize(dosName).has_value();
}

std::optional<std::uint64_t> probeFileSize(std::string_view dosName) {
    if (dosName.empty() || dos::hasWildcards(dosName)) {
        return std::nullopt;
    }
    // One step: the drive is opened from the drive map for this probe alone, so the disk in the
    // drive now is the one looked at, and nothing holds it afterwards.
    dos::host::DriveStep drives;
    const dos::Resolved resolved = dos::resolve(dosName);
    if (resolved.status != dos::Lookup::Found) {
        return std::nullopt;
    }
    struct stat info {};
    const dos::host::Fd file = dos::host::openToRead(resolved, info);
    // Linux opens a folder for reading; DOS does not.
    if (!file || S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace zentis
