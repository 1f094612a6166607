// The DAT set beside the scanner, replaced as one.
//
// A new DAT set arrives in an archive. Its files are extracted into a staging folder beside the
// DATs, proven by loading them in the scanner's own engine, and only then swapped in, all files
// at once or none: a scanner that finds half a new set and half an old one may load neither. The
// swap is a transaction that survives being killed at any instant:
//   1. the new files lie in the staging folder DATNEW.$$$ (a name no *.DAT matches);
//   2. the intent record DATSWAP$ is written whole (replaced in one rename): from then on the swap
//      is decided, and it names each staged file, the DAT it replaces, and the new OLDZIP$ lines;
//   3. each staged file is renamed over its DAT (one atomic rename each), OLDZIP$ is replaced,
//      the intent record goes, then the staging folder.
// Whoever reads the DATs next (the program at start-up, the scanner before it loads) first calls
// recoverDatSet: an intent record there is carried out to its end; a staging folder without one
// is an update that never decided, and goes. So a reader sees the whole old set with its OLDZIP$,
// or the whole new set with its OLDZIP$.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dos::datset {

inline constexpr const char* kStagingFolder = "DATNEW.$$$";
inline constexpr const char* kIntentFile = "DATSWAP$";
inline constexpr const char* kRecordFile = "OLDZIP$";

enum class Recovery {
    Nothing,     // no swap was under way
    Completed,   // a decided swap was carried out to its end
    RolledBack,  // an undecided one was taken back: the old set stands
    Failed,      // a step could not be made; `error` says which
};

// Completes or takes back a swap an earlier run left unfinished in `folder`, the folder of the
// DATs. Called before any DAT is read.
Recovery recoverDatSet(const std::filesystem::path& folder, std::string* error = nullptr);

// Makes an empty staging folder in `folder` (a leftover one goes first). False with `error`.
bool prepareStaging(const std::filesystem::path& folder, std::string& error);

// Removes the staging folder and everything in it.
void discardStaging(const std::filesystem::path& folder);

// Swaps the staged DAT files `staged` (names in the staging folder) in for the DATs of `folder`
// and records `recordLines` (the number and the date) in OLDZIP$, all or none. A new DAT takes the
// archive's spelling, and an old one whose name differs only in letter case goes, so the set
// never holds one DAT in two spellings. Before the swap is
// decided each staged file must be a plain file and no DAT it replaces a folder or read-only;
// otherwise nothing changes and `error` says why. Installed DATs get mode 0644 less the umask,
// whatever the archive said.
bool installDatSet(const std::filesystem::path& folder, const std::vector<std::string>& staged,
                   const std::vector<std::string>& recordLines, std::string& error);

// Tests: called with the number of each step of installDatSet and recoverDatSet just before it is
// made, so a test can end the process there.
void setStepHook(std::function<void(int)> hook);

}  // namespace dos::datset
