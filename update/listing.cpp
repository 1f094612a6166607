// Reading DIR.TXT and picking the archive number out of it; choosing what of a DAT archive may be
// extracted.
#include "update/listing.h"

#include <cstring>

#include "core/run_state.h"
#include "dos/names.h"
#include "host/text_file.h"

namespace zentis {

namespace {

bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// NAME.DAT with a name of one to eight letters, digits, '-' or '_' that is no DOS device: DOS
// takes NUL.DAT or CON.DAT for the device itself, so no DAT file can bear such a name.
bool isPlainDatName(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 8 ||
        !dos::sameName(name.substr(dot), ".DAT") || dos::deviceOf(name) != dos::Device::None) {
        return false;
    }
    for (char c : name.substr(0, dot)) {
        if (!isLetterOrDigit(c) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

// The last component of an entry name: "A/B.DAT" gives "B.DAT", a folder "A/" gives "A".
std::string_view lastComponent(std::string_view name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
        name.remove_suffix(1);
    }
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

void ArchiveNameFinder::feed(char c) {
    // "dat-" at 0, the number at 4 to 7, ".zip" at 8 to 11 of the last twelve characters.
    if (filled_ < sizeof window_) {
        window_[filled_++] = c;
    } else {
        std::memmove(window_, window_ + 1, sizeof window_ - 1);
        window_[sizeof window_ - 1] = c;
    }
    if (filled_ < sizeof window_ || std::memcmp(window_, "dat-", 4) != 0 ||
        std::memcmp(window_ + 8, ".zip", 4) != 0) {
        return;
    }
    for (std::size_t i = 4; i < 8; ++i) {
        if (!isLetterOrDigit(window_[i])) {
            return;
        }
    }
    last_ = std::string(window_ + 4, 4);
    if (!highest_ || datNumberAbove(*last_, *highest_)) {
        highest_ = last_;
    }
}

bool datNumberAbove(std::string_view a, std::string_view b) {
    // An OLDZIP$ whose first line is damaged names no set: any number is above it.
    const bool bIsNumber = b.size() == 4 && isLetterOrDigit(b[0]) && isLetterOrDigit(b[1]) &&
                           isLetterOrDigit(b[2]) && isLetterOrDigit(b[3]);
    return !bIsNumber ? !a.empty() && a != b : dos::upper(a) > dos::upper(b);
}

std::optional<Listing> readListing() {
    try {
        dos::TextReader file(kListingFile);
        char c;
        if (!file.readChar(c)) {
            return std::nullopt;  // an empty DIR.TXT: its first character cannot be read
        }
        ArchiveNameFinder finder;
        char next;
        while (file.readChar(next)) {
            finder.feed(c);
            c = next;
        }
        return Listing{finder.last(), finder.highest()};
    } catch (const dos::FileError&) {
        return std::nullopt;
    }
}

std::optional<std::string> lastArchiveNumber(std::string_view listing) {
    ArchiveNameFinder finder;
    for (char c : listing) {
        finder.feed(c);
    }
    return finder.last();
}

std::vector<std::string> datEntriesToExtract(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        if (!entry.regularFile || !isPlainDatName(entry.name)) {
            continue;
        }
        bool alone = true;
        for (std::size_t j = 0; j < entries.size() && alone; ++j) {
            alone = j == i || !dos::sameName(lastComponent(entries[j].name), entry.name);
        }
        if (alone) {
            names.push_back(entry.name);
        }
    }
    return names;
}

}  // namespace zentis
