// The state of one run of the program, and the two small settings files that outlive it.
//
// RunState is the single record every screen reads and changes: the eleven scan options and the
// scan path, the last DAT set obtained, what start-up learned about the machine, and the DAT number
// the last update check found. PROFILE$ keeps the scan options and path (twelve lines: eleven
// "ON"/"OFF" lines in the order of ScanOption, then the path); OLDZIP$ keeps the number and the
// date of the last DAT set (two lines). Both are DOS text files in the current folder.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zentis {

// The scan options in the order of the lines of PROFILE$.
enum class ScanOption {
    Sub,
    All,
    Unzip,
    Analyze,
    Clean,
    Del,
    RptAll,
    RptCor,
    Append,
    AllOle,
    Move
};
inline constexpr int kScanOptionCount = 11;

inline constexpr const char* kProfileFile = "PROFILE$";
inline constexpr const char* kUpdateRecordFile = "OLDZIP$";
inline constexpr const char* kVersionFile = "VER.TXT";
inline constexpr const char* kListingFile = "DIR.TXT";

struct RunState {
    std::array<bool, kScanOptionCount> options{};
    std::string scanPath;
    std::string lastDatNumber;
    std::string lastDatDate;
    bool wgetMissing = false;
    double windowsVersion = 0;
    std::string windowsName;
    std::string candidateDatNumber;

    bool option(ScanOption o) const { return options[static_cast<int>(o)]; }
    void setOption(ScanOption o, bool on) { options[static_cast<int>(o)] = on; }
    void toggle(ScanOption o) { setOption(o, !option(o)); }
};

// Sub on, every other option off, scan path C:\.
void setDefaultOptions(RunState& state);

// Reads OLDZIP$: lastDatNumber is emptied, then line 1 and line 2 replace lastDatNumber and
// lastDatDate for as far as the file goes. A missing or short file is no error.
void loadUpdateRecord(RunState& state);

// Reads PROFILE$: the eleven options and the scan path. The options are set only once all twelve
// lines have been read; the path is taken as line 12 is read. A missing file or one of fewer than
// twelve lines throws dos::FileError (the recovery route takes it) with the defaults untouched.
void loadProfile(RunState& state);

// Writes PROFILE$ whole from the state. Throws dos::FileError when it cannot be written.
void saveProfile(const RunState& state);

// The Windows version in the text VER printed (the file's last character already dropped): the
// first "Ver" from the second character on, with the characters 8 and 10 places after its V joined
// and read as a number (4.10 gives 41); 0 when there is none.
double versionFromVerText(std::string_view text);

// The number at the start of a text, as DOS's number conversion reads it: leading spaces are
// skipped, digits with an optional decimal point are read up to the first character that cannot
// continue them; 0 when the text does not begin with a number.
double leadingNumber(std::string_view text);

}  // namespace zentis
