// ZIP.EXE: ZIP [-options] ZIPFILE FILES... - the archive and the files are DOS names, the files
// may be wildcards (*.DAT takes every DAT file whatever the case of its name). Each file is stored
// under its path from the current folder, or from its drive's root when it lies elsewhere (the
// drive letter itself is never stored), and the system's zip does the packing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "dos/names.h"
#include "host/entries.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "host/replace.h"
#include "host/wipe_guard.h"
#include "tools/adapter/adapter.h"
#include "tools/zip/staging.h"
#include "tools/zip/zip_arguments.h"

namespace {

namespace fs = std::filesystem;
namespace host = dos::host;
using adapter::Fd;

void zipSays(const char* kind, const std::string& text) {
    std::fprintf(stderr, "zip %s: %s\n", kind, text.c_str());
}

void zipError(const std::string& text) {
    zipSays("error", text);
}

// The folder a file's stored name starts from, and that name.
struct Stored {
    fs::path base;
    std::string name;
};

Stored storedName(const fs::path& file, const fs::path& cwd) {
    const std::string here = adapter::argumentFor(file, cwd);
    if (!here.empty() && here[0] != '/') {
        return {cwd, here};
    }
    if (const auto dosPath = dos::toDosPath(file)) {
        const auto& root = dos::driveRoot((*dosPath)[0]);
        if (root) {
            const std::string fromRoot = adapter::argumentFor(file, *root);
            if (!fromRoot.empty() && fromRoot[0] != '/') {
                return {*root, fromRoot};
            }
        }
    }
    return {file.parent_path(), file.filename().string()};
}

// A file to pack: its host path (for the name it is stored under), its lookup (it is opened
// beneath its drive by that), and its place, held from the lookup on, for -m.
struct Packed {
    fs::path path;
    dos::Resolved resolved;
    std::optional<host::Place> place;
    bool packed = false;  // zip took it
    dev_t dev = 0;        // the file zip read (0 for a folder)
    ino_t ino = 0;
};

// Copies the old archive into the work folder, as zip is to update it: read beneath its drive
// (a link that leads out of the drive is not read), written as a new file of the work folder.
std::string copyOldArchive(const dos::Resolved& archive, int work, const std::string& name) {
    struct stat st {};
    const Fd from = host::openToRead(archive, st);
    if (!from) {
        return errno == EXDEV || errno == ELOOP ? "it is a link that leads out of the drive"
                                                : std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return "it is not a file";
    }
    const Fd to(::openat(work, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         st.st_mode & 0777));
    if (!to) {
        return std::strerror(errno);
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from.get(), buf, sizeof buf);
        if (n == 0) {
            return {};
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::strerror(errno);
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to.get(), buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::strerror(errno);
            }
            done += w;
        }
    }
}

// The archive to write: its lookup, and its folder held from here on, so everything written
// goes there by its handle.
struct Archive {
    dos::Resolved resolved;
    host::Place place;
};

// The archive the command line names, when it may be written; otherwise says why. The read-only
// attribute is the DOS rule whoever runs this.
std::optional<Archive> writableArchive(const std::string& dosName) {
    dos::Resolved archive = dos::resolve(dosName);
    if (archive.status != dos::Lookup::Found && archive.status != dos::Lookup::NotFound) {
        zipError(host::lookupMessage(archive.status, dosName, archive.drive));
        return std::nullopt;
    }
    if (archive.isFolder()) {
        zipError(dosName + " is a folder");
        return std::nullopt;
    }
    auto place = host::placeOf(archive);
    if (!place) {
        zipError(dosName + " cannot be written: " + std::strerror(errno));
        return std::nullopt;
    }
    if (dos::isProgramInUse(*place)) {
        zipError(dosName + " is a program in use; not replaced");
        return std::nullopt;
    }
    switch (host::writeTarget(*place)) {
        case host::WriteTarget::Folder:
            zipError(dosName + " is a folder");
            return std::nullopt;
        case host::WriteTarget::ReadOnly:
            zipError(dosName + " is read-only (Access denied)");
            return std::nullopt;
        case host::WriteTarget::Device:
        case host::WriteTarget::Other:
            zipError(dosName + " is a pipe or device, not a file; it was left alone");
            return std::nullopt;
        case host::WriteTarget::New:
        case host::WriteTarget::File:
            break;
    }
    return Archive{std::move(archive), std::move(*place)};
}

// The files the command line names, wildcards expanded, each once and never the archive itself;
// a name that matches nothing is warned about.
std::vector<Packed> filesToPack(const std::vector<std::string>& names,
                                const dos::Resolved& archive) {
    std::vector<Packed> files;
    const auto add = [&](const dos::Resolved& r, std::optional<host::Place> place) {
        std::error_code e;
        if (archive.status == dos::Lookup::Found && fs::equivalent(r.path, archive.path, e)) {
            return;  // never into itself
        }
        for (const Packed& f : files) {
            if (f.path == r.path) {
                return;
            }
        }
        files.push_back({r.path, r, std::move(place)});
    };
    for (const std::string& name : names) {
        if (dos::hasWildcards(name)) {
            const dos::Expansion e = dos::expand(name);
            if (e.status != dos::Lookup::Found) {
                zipSays("warning", host::lookupMessage(e.status, name));
            } else if (e.files.empty()) {
                zipSays("warning", "name not matched: " + name);
            }
            const Fd folder = e.status == dos::Lookup::Found
                                  ? host::openResolved(e.folder, O_PATH | O_DIRECTORY)
                                  : Fd();
            for (const fs::path& p : e.files) {
                const std::string entry = p.filename().string();
                add(dos::inFolder(e.folder, entry),
                    folder ? host::placeIn(folder.get(), entry) : std::nullopt);
            }
            continue;
        }
        const dos::Resolved r = dos::resolve(name);
        if (r.isFile() || r.isFolder()) {
            add(r, host::placeOf(r));
        } else if (r.status == dos::Lookup::NotFound || r.found()) {
            zipSays("warning", "name not matched: " + name);
        } else {
            zipSays("warning", host::lookupMessage(r.status, name, r.drive));
        }
    }
    return files;
}

// The options zip is given, and whether the files are moved into the archive (-m), which this
// program does itself once the archive is in place.
struct ZipOptions {
    std::vector<std::string> passed;
    bool move = false;
};

ZipOptions zipOptions(const std::vector<std::string>& given) {
    ZipOptions options;
    for (std::string o : given) {
        options.move = options.move || o.find('m') != std::string::npos;
        std::erase(o, 'm');
        if (o.size() > 1) {
            options.passed.push_back(o);
        }
    }
    return options;
}

// With -m a file that would be deleted after packing must be one that may be deleted.
bool mayMove(const std::vector<Packed>& files) {
    for (const Packed& f : files) {
        if (!f.place) {
            zipError(f.path.filename().string() + " cannot be moved");
            return false;
        }
        if (host::readOnly(*f.place)) {
            zipError(f.place->name + " is read-only (Access denied)");
            return false;
        }
    }
    return true;
}

// How the runs of zip ended: the worst status, or the status of the run a signal ended.
struct Packing {
    int status = 0;
    bool signalled = false;
    bool leftOut = false;  // a file named could not be packed (as zip, the rest is)
};

// The most files one run of zip is handed: each is a handle it holds open.
constexpr size_t kFilesPerRun = 200;

// One run of zip for each folder the stored names start from (and each kFilesPerRun files), all
// into `workArchive`, which zip reaches through the work folder's handle `work` (its 3). Each
// run packs from a staging folder (staging.h), so zip reads the very files looked up. A file that
// cannot be packed (a link that leads out of the drive, a pipe) is warned about and left out;
// `files[i].packed` tells what went in.
Packing pack(std::vector<Packed>& files, const fs::path& cwd,
             const std::vector<std::string>& options, const std::string& workArchive,
             const std::string& stageName, const std::string& shownName, int work) {
    std::vector<fs::path> bases;
    std::map<fs::path, std::vector<size_t>> members;
    for (size_t i = 0; i < files.size(); ++i) {
        const Stored s = storedName(files[i].path, cwd);
        if (members.find(s.base) == members.end()) {
            bases.push_back(s.base);
        }
        members[s.base].push_back(i);
    }
    Packing packing;
    unsigned runs = 0;
    for (const fs::path& base : bases) {
        const std::vector<size_t>& all = members[base];
        for (size_t from = 0; from < all.size(); from += kFilesPerRun) {
            zipadapter::Staging stage(work, stageName + std::to_string(++runs), 4);
            if (!stage.ok()) {
                zipError("cannot write here: " + stage.error());
                return {15, false};
            }
            std::vector<size_t> staged;
            for (size_t k = from; k < std::min(all.size(), from + kFilesPerRun); ++k) {
                Packed& f = files[all[k]];
                const std::string stored = storedName(f.path, cwd).name;
                if (const std::string why = stage.add(stored, f.resolved); !why.empty()) {
                    zipSays("warning", "not packed: " + dos::toDosPath(f.path).value_or(stored) +
                                           " (" + why + ")");
                    packing.leftOut = true;
                    continue;
                }
                staged.push_back(all[k]);
            }
            if (staged.empty()) {
                continue;
            }
            std::vector<std::string> zipArgs = options;
            zipArgs.push_back(workArchive);
            zipArgs.push_back("-nw");
            zipArgs.push_back("--");
            zipArgs.insert(zipArgs.end(), stage.names().begin(), stage.names().end());
            std::vector<int> keep{work};
            for (const int fd : stage.handles()) {
                keep.push_back(fd);
            }
            adapter::Watch watch;
            watch.shownAs = {{workArchive, shownName}};
            const adapter::Ended ended =
                adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, zipArgs, stage.folder(), keep, watch);
            if (ended.signal != 0) {
                return {ended.status, true};
            }
            packing.status = std::max(packing.status, ended.status);
            for (size_t i = 0; i < staged.size(); ++i) {
                Packed& f = files[staged[i]];
                f.packed = ended.status == 0;
                f.dev = stage.dev(i);
                f.ino = stage.ino(i);
            }
        }
    }
    return packing;
}

// -m: the files go only once the archive that holds them is in place, and only a file that is
// still the one zip read: one put in its place meanwhile stays. 18 when one could not be
// deleted, else 0.
int removePacked(const std::vector<Packed>& files) {
    int status = 0;
    for (const Packed& f : files) {
        struct stat st {};
        if (!f.packed || !host::statEntry(*f.place, st)) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            host::removeFolder(*f.place);  // only when empty
        } else if (st.st_dev != f.dev || st.st_ino != f.ino) {
            zipSays("warning", f.place->name + " changed after it was packed; not deleted");
            status = 18;
        } else if (!host::removeFile(*f.place)) {
            zipSays("warning", "cannot delete " + f.place->name + ": " + std::strerror(errno));
            status = 18;
        }
    }
    return status;
}

int run(const zipadapter::ZipRequest& request) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        zipError("the current folder cannot be used (" + ec.message() + ")");
        return 18;
    }
    const std::optional<Archive> archive = writableArchive(request.archive);
    if (!archive) {
        return 15;
    }
    std::vector<Packed> files = filesToPack(request.files, archive->resolved);
    if (files.empty()) {
        zipError("Nothing to do! (" + request.archive + ")");
        return 12;
    }
    const ZipOptions options = zipOptions(request.options);
    if (options.move && !mayMove(files)) {
        return 18;
    }

    // The archive is made in a work folder beside it and renamed into place when zip succeeds:
    // a failed run leaves the old archive whole, and a link of its name is replaced itself. An
    // existing archive is copied there, never linked: zip keeps the links of an archive that has
    // several and would write through them.
    const std::string& archiveName = archive->place.name;
    adapter::WorkFolder work(archive->place.folder.get());
    if (!work.ok()) {
        zipError("cannot write here: " + work.error());
        return 15;
    }
    if (archive->resolved.found()) {
        if (const std::string error = copyOldArchive(archive->resolved, work.fd(), archiveName);
            !error.empty()) {
            zipError("cannot read " + request.archive + ": " + error);
            return 15;
        }
    }
    // zip reaches the work folder through the handle it is given as 3, wherever it starts.
    const Packing packing = pack(files, cwd, options.passed, "/proc/self/fd/3/" + archiveName,
                                 archiveName + ".stage", request.archive, work.fd());
    if (packing.signalled) {
        return packing.status;
    }
    auto made = host::placeIn(work.fd(), archiveName);
    struct stat madeSt {};
    if (packing.status != 0 || !made || !host::statEntry(*made, madeSt) ||
        !S_ISREG(madeSt.st_mode)) {
        return packing.status != 0 ? packing.status : packing.leftOut ? 18 : 15;
    }
    if (const std::string error =
            adapter::placeFile(*made, archive->place.folder.get(), archiveName);
        !error.empty()) {
        zipError(error);
        return 15;
    }
    const int removed = options.move ? removePacked(files) : 0;
    return packing.leftOut ? 18 : removed;
}

void zipBadArguments(const std::string& error) {
    zipError("Invalid command arguments (" + error + ")");
}

}  // namespace

int main(int argc, char** argv) {
    const adapter::Program zip{
        .settingsName = "zip error",
        .usage =
            "usage: ZIP [-options] ZIPFILE FILES...\r\n"
            "  FILES may hold the DOS wildcards * and ?; options: -0 to -9 (compression), "
            "-q, -v,\r\n  -m (move into the archive), -j (no folder names), -D, -u, -f, "
            "-k, -l, -g, -o\r\n",
        .refused = 16,
        .failed = 16,
        .say = zipError,
        .badArguments = zipBadArguments};
    return adapter::runMain(zip, argc, argv, zipadapter::parseZipArguments, run);
}
