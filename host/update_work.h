// The work files of a DAT update, found again after the program was killed.
//
// An update leaves files of its own in the working folder while it runs: the listing (dir.txt),
// the fetcher's log (WGET.LOG), the archive and its signature (dat-NNNN.zip, dat-NNNN.sig) and the
// scanner's word on the new set (DATTEST.TXT). A hang-up or SIGTERM removes them on the way out;
// a kill -9 or a power cut cannot. So the update keeps a record of them, DATWORK$, locked (flock)
// for as long as it runs, and the next start removes what a record no update holds names. Only
// those names are ever removed, and only plain files and links: a record that names anything else
// (OLDZIP$, a DAT, a folder) removes nothing of it, so no file the user owns can go this way.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dos::updatework {

inline constexpr const char* kRecordFile = "DATWORK$";
// The names the adapters give their work folders: this and eight letters or digits.
inline constexpr const char* kWorkFolderPrefix = ".zentis-work-";

// True for the names an update's work files have: dir.txt, WGET.LOG, DATTEST.TXT and
// dat-XXXX.zip / dat-XXXX.sig with four letters or digits, in any letter case.
bool isWorkFileName(std::string_view name);

// The record of one update: made (or taken over) and locked when the update begins, removed with
// the names it holds when the update ends normally. While it is held, no start removes anything.
class Record {
  public:
    // Takes the record of `folder`; nothing is recorded when another update holds it.
    explicit Record(const std::filesystem::path& folder);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    bool held() const { return fd_ >= 0; }
    // Adds `name` (one of the work file names) to the record.
    void add(const std::string& name);
    // The update has ended and cleaned up after itself: the record goes.
    void finish();

  private:
    std::filesystem::path folder_;
    int fd_ = -1;
    std::vector<std::string> names_;
};

// At start-up: when `folder` holds a record that no running update holds, removes the work
// files it names and then the record; and removes the work folders (.zentis-work-XXXXXXXX) that
// killed runs of WGET, ZIP or UNZIP left there: each running one holds its own locked, so only
// a folder nobody holds, a minute old and this user's, goes. Returns the names removed.
std::vector<std::string> removeLeftovers(const std::filesystem::path& folder);

}  // namespace dos::updatework
