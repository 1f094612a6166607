// ZIP.EXE: ZIP [-options] ZIPFILE FILES... - the archive and the files are DOS names, the files
// may be wildcards (*.DAT takes every DAT file whatever the case of its name). Each file is stored
// under its path from the current folder, or from its drive's root when it lies elsewhere (the
// drive letter itself is never stored), and the system's zip does the packing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "dos/names.h"
#include "tools/adapter/adapter.h"
#include "tools/zip/zip_arguments.h"

namespace {

namespace fs = std::filesystem;
namespace host = dos::host;
using adapter::Fd;

void zipSays(const char* kind, const std::string& text) {
    std::fprintf(stderr, "zip %s: %s\n", kind, text.c_str());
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

// A file to pack: its host path (for the name it is stored under) and its place, held from the
// lookup on, for -m.
struct Packed {
    fs::path path;
    std::optional<host::Place> place;
};

// The held folder a run of zip starts in.
Fd holdBase(const fs::path& base, const fs::path& cwd) {
    if (base == cwd) {
        return adapter::currentFolder();
    }
    if (const auto dosPath = dos::toDosPath(base)) {
        const auto& root = dos::driveRoot((*dosPath)[0]);
        if (root && *root == base) {
            const int drive = host::driveFolder((*dosPath)[0]);
            return Fd(drive < 0 ? -1 : ::fcntl(drive, F_DUPFD_CLOEXEC, 0));
        }
    }
    return Fd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Copies the old archive into the work folder, as zip is to update it: read beneath its drive
// (a link that leads out of the drive is not read), written as a new file of the work folder.
std::string copyOldArchive(const dos::Resolved& archive, int work, const std::string& name) {
    const Fd from = host::openResolved(archive, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (!from) {
        return errno == EXDEV || errno == ELOOP ? "it is a link that leads out of the drive"
                                                : std::strerror(errno);
    }
    if (::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "it is not a file";
    }
    ::fcntl(from.get(), F_SETFL, 0);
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

int run(const zipadapter::ZipRequest& request) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        zipSays("error", "the current folder cannot be used (" + ec.message() + ")");
        return 18;
    }
    const dos::Resolved archive = dos::resolve(request.archive);
    if (archive.status != dos::Lookup::Found && archive.status != dos::Lookup::NotFound) {
        zipSays("error", host::lookupMessage(archive.status, request.archive, archive.drive));
        return 15;
    }
    if (archive.isFolder()) {
        zipSays("error", request.archive + " is a folder");
        return 15;
    }
    // The archive's folder is held from here on: everything written goes there by its handle.
    auto archivePlace = host::placeOf(archive);
    if (!archivePlace) {
        zipSays("error", request.archive + " cannot be written: " + std::strerror(errno));
        return 15;
    }
    // The read-only attribute is the DOS rule whoever runs this.
    struct stat archiveSt {};
    switch (host::writeTarget(*archivePlace, &archiveSt)) {
        case host::WriteTarget::Folder:
            zipSays("error", request.archive + " is a folder");
            return 15;
        case host::WriteTarget::ReadOnly:
            zipSays("error", request.archive + " is read-only (Access denied)");
            return 15;
        case host::WriteTarget::Device:
        case host::WriteTarget::Other:
            zipSays("error",
                    request.archive + " is a pipe or device, not a file; it was left alone");
            return 15;
        case host::WriteTarget::New:
        case host::WriteTarget::File:
            break;
    }
    const bool archiveExists = archive.found();

    std::vector<Packed> files;
    const auto add = [&](const fs::path& p, std::optional<host::Place> place) {
        std::error_code e;
        if (archive.status == dos::Lookup::Found && fs::equivalent(p, archive.path, e)) {
            return;  // never into itself
        }
        for (const Packed& f : files) {
            if (f.path == p) {
                return;
            }
        }
        files.push_back({p, std::move(place)});
    };
    for (const std::string& name : request.files) {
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
                add(p, folder ? host::placeIn(folder.get(), p.filename().string()) : std::nullopt);
            }
            continue;
        }
        const dos::Resolved r = dos::resolve(name);
        if (r.isFile() || r.isFolder()) {
            add(r.path, host::placeOf(r));
        } else if (r.status == dos::Lookup::NotFound || r.found()) {
            zipSays("warning", "name not matched: " + name);
        } else {
            zipSays("warning", host::lookupMessage(r.status, name, r.drive));
        }
    }
    if (files.empty()) {
        zipSays("error", "Nothing to do! (" + request.archive + ")");
        return 12;
    }

    std::vector<std::string> options;
    bool move = false;
    for (std::string o : request.options) {
        move = move || o.find('m') != std::string::npos;
        std::erase(o, 'm');
        if (o.size() > 1) {
            options.push_back(o);
        }
    }
    // With -m a file that would be deleted after packing must be one that may be deleted.
    if (move) {
        for (const Packed& f : files) {
            if (!f.place) {
                zipSays("error", f.path.filename().string() + " cannot be moved");
                return 18;
            }
            if (host::readOnly(*f.place)) {
                zipSays("error", f.place->name + " is read-only (Access denied)");
                return 18;
            }
        }
    }

    // The archive is made in a work folder beside it and renamed into place when zip succeeds:
    // a failed run leaves the old archive whole, and a link of its name is replaced itself. An
    // existing archive is copied there, never linked: zip keeps the links of an archive that has
    // several and would write through them.
    const std::string& archiveName = archivePlace->name;
    adapter::WorkFolder work(archivePlace->folder.get());
    if (!work.ok()) {
        zipSays("error", "cannot write here: " + work.error());
        return 15;
    }
    if (archiveExists) {
        if (const std::string error = copyOldArchive(archive, work.fd(), archiveName);
            !error.empty()) {
            zipSays("error", "cannot read " + request.archive + ": " + error);
            return 15;
        }
    }
    // zip reaches the work folder through the handle it is given as 3, wherever it starts.
    const std::string workArchive = "/proc/self/fd/3/" + archiveName;

    // One run of zip for each folder the stored names start from, all into the same archive.
    std::vector<fs::path> bases;
    std::map<fs::path, std::vector<std::string>> names;
    for (const Packed& f : files) {
        Stored s = storedName(f.path, cwd);
        if (names.find(s.base) == names.end()) {
            bases.push_back(s.base);
        }
        names[s.base].push_back(s.name);
    }
    int worst = 0;
    for (const fs::path& base : bases) {
        const Fd held = holdBase(base, cwd);
        if (!held) {
            zipSays("error", "cannot enter " + base.string() + ": " + std::strerror(errno));
            return 18;
        }
        std::vector<std::string> zipArgs = options;
        zipArgs.push_back(workArchive);
        zipArgs.push_back("-nw");
        zipArgs.push_back("--");
        zipArgs.insert(zipArgs.end(), names[base].begin(), names[base].end());
        const adapter::Ended ended =
            adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, zipArgs, held.get(), {work.fd()});
        if (ended.signal != 0) {
            return ended.status;
        }
        if (ended.status > worst) {
            worst = ended.status;
        }
    }
    auto made = host::placeIn(work.fd(), archiveName);
    struct stat madeSt {};
    if (worst != 0 || !made || !host::statEntry(*made, madeSt) || !S_ISREG(madeSt.st_mode)) {
        return worst != 0 ? worst : 15;
    }
    if (const std::string error =
            adapter::placeFile(*made, archivePlace->folder.get(), archiveName);
        !error.empty()) {
        zipSays("error", error);
        return 15;
    }
    // -m: the files go only once the archive that holds them is in place.
    if (move) {
        for (const Packed& f : files) {
            struct stat st {};
            if (!host::statEntry(*f.place, st)) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                host::removeFolder(*f.place);  // only when empty
            } else if (!host::removeFile(*f.place)) {
                zipSays("warning", "cannot delete " + f.place->name + ": " + std::strerror(errno));
                worst = 18;
            }
        }
    }
    return worst;
}

void zipError(const std::string& text) {
    zipSays("error", text);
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
