// The FTP listing of the DAT folder, as the update check reads it.
//
// The fetcher writes the listing into DIR.TXT, in whatever layout it likes; the check only looks
// for archive names of the form "dat-" + four characters + ".zip" in it. The file is read the way
// DOS reads a file one character at a time: the read that finds the end of the file adds nothing,
// so the file's last character never reaches the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/zip_archive.h"

namespace zentis {

// The folder of the DAT archives on the server.
inline constexpr const char* kDatFolder = "/pub/datfiles/english/";

// Finds archive names in a listing fed to it one character at a time, keeping only the last
// twelve characters and the last number found: a listing of any length takes the same memory.
class ArchiveNameFinder {
  public:
    void feed(char c);
    // The number of the last archive name fed so far.
    const std::optional<std::string>& last() const { return last_; }
    // The highest number of the archive names fed so far (datNumberAbove).
    const std::optional<std::string>& highest() const { return highest_; }

  private:
    char window_[12] = {};
    std::size_t filled_ = 0;
    std::optional<std::string> last_;
    std::optional<std::string> highest_;
};

// What DIR.TXT says.
struct Listing {
    std::optional<std::string> lastNumber;     // the number of its last archive name, if any
    std::optional<std::string> highestNumber;  // the highest number it names, if any
};

// True when the DAT number `a` comes after `b`: compared without regard to letter case, character
// by character, digits before letters, so "0010" is above "0009" and "47A1" above "4799". A
// number is never above itself; every other one is above a `b` that is no DAT number (empty, or
// a damaged first line of OLDZIP$).
bool datNumberAbove(std::string_view a, std::string_view b);

// Reads DIR.TXT to its end (at any length, in bounded memory); nullopt when it cannot be opened
// or read, or is empty.
std::optional<Listing> readListing();

// The number of the last archive name in the listing, or nullopt when there is none. The number
// is any four letters or digits: it goes onto command lines and into OLDZIP$, so a name with
// anything else in those places does not count as an archive name.
std::optional<std::string> lastArchiveNumber(std::string_view listing);

// The names of the entries of a DAT archive that UNZIP may extract: plain files at the top level
// of the archive, named NAME.DAT without regard to case with a name of at most eight letters,
// digits, '-' or '_' that is not a DOS device (NUL, CON, AUX, PRN, COMn, LPTn). A name that another
// entry of the archive also bears without regard to case (a second spelling, a link, the same name
// in a folder) is left out, so that no pattern UNZIP matches can reach that other entry.
std::vector<std::string> datEntriesToExtract(const std::vector<ZipEntry>& entries);

}  // namespace zentis
