// The folder a run of zip packs from.
//
// zip opens the files it packs by the names it is given, relative to the folder it runs in. A host
// path, or a folder of the drive held as zip's current folder, would still let a folder on the way
// be swapped for a link to the outside while zip runs, and zip would pack what lies there. So zip
// is never given one: each file is opened here beneath its drive (links that stay on the drive are
// followed, none that leads out), and zip runs in a folder of this run's own work folder, where
// the file's stored name (SUB/X.DAT) is a link to the handle zip inherits (/proc/self/fd/N, read
// in zip's own process). zip stores the very file that was looked up, under its name.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "dos/names.h"
#include "host/fd.h"

namespace zipadapter {

class Staging {
  public:
    // Makes the folder `name` in the held work folder `work`; zip gets the first file's handle as
    // `firstHandle`, the next as firstHandle + 1, and so on.
    Staging(int work, std::string name, int firstHandle);
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    bool ok() const { return static_cast<bool>(folder_); }
    const std::string& error() const { return error_; }
    // The held folder zip runs in.
    int folder() const { return folder_.get(); }

    // Adds `file` (a file or a folder of a drive) under `stored`, a relative name with '/' between
    // its folders. Empty when added, else why it is not packed (a link that leads out of the
    // drive, a pipe, ...).
    std::string add(const std::string& stored, const dos::Resolved& file);

    // The stored names added, in order, as zip is to be given them.
    const std::vector<std::string>& names() const { return names_; }
    // The handles zip is to get, in order from firstHandle on.
    std::vector<int> handles() const;
    // The identity of the file added as the `i`th name (0 for a folder).
    dev_t dev(size_t i) const { return ids_[i].first; }
    ino_t ino(size_t i) const { return ids_[i].second; }

  private:
    // The held folder `parts` (all but the last component of a stored name) below the staging
    // folder, made as needed.
    dos::host::Fd folderFor(const std::vector<std::string>& parts, std::string& error);

    dos::host::Fd work_;
    std::string name_;
    int firstHandle_;
    dos::host::Fd folder_;
    std::string error_;
    std::vector<dos::host::Fd> files_;
    std::vector<std::string> names_;
    std::vector<std::pair<dev_t, ino_t>> ids_;
};

}  // namespace zipadapter
