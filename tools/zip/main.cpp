// ZIP.EXE: ZIP [-options] ZIPFILE FILES... - the archive and the files are DOS names, the files
// may be wildcards (*.DAT takes every DAT file whatever the case of its name). Each file is stored
// under its path from the current folder, or from its drive's root when it lies elsewhere (the
// drive letter itself is never stored), and the system's zip does the packing.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "dos/names.h"
#include "tools/adapter/adapter.h"
#include "tools/zip/zip_arguments.h"

namespace {

namespace fs = std::filesystem;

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

int run(const std::vector<std::string>& args) {
    const zipadapter::ZipRequest request = zipadapter::parseZipArguments(args);
    if (request.help) {
        std::printf(
            "usage: ZIP [-options] ZIPFILE FILES...\r\n"
            "  FILES may hold the DOS wildcards * and ?; options: -0 to -9 (compression), -q, "
            "-v,\r\n  -m (move into the archive), -j (no folder names), -D, -u, -f, -k, -l, -g, "
            "-o\r\n");
        return 0;
    }
    if (!request.error.empty()) {
        zipSays("error", "Invalid command arguments (" + request.error + ")");
        return 16;
    }
    if (!adapter::loadSettings("zip error")) {
        return 16;
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        zipSays("error", "the current folder cannot be used (" + ec.message() + ")");
        return 18;
    }
    const dos::Resolved archive = dos::resolve(request.archive);
    if (archive.status != dos::Lookup::Found && archive.status != dos::Lookup::NotFound) {
        zipSays("error", adapter::lookupMessage(archive.status, request.archive));
        return 15;
    }
    if (archive.found() && !archive.isFile()) {
        zipSays("error", request.archive + (archive.isFolder() ? " is a folder" : " is no file"));
        return 15;
    }

    std::vector<fs::path> files;
    const auto add = [&](const fs::path& p) {
        std::error_code e;
        if (archive.status == dos::Lookup::Found && fs::equivalent(p, archive.path, e)) {
            return;  // never into itself
        }
        for (const fs::path& f : files) {
            if (f == p) {
                return;
            }
        }
        files.push_back(p);
    };
    for (const std::string& name : request.files) {
        if (dos::hasWildcards(name)) {
            const dos::Expansion e = dos::expand(name);
            if (e.status != dos::Lookup::Found) {
                zipSays("warning", adapter::lookupMessage(e.status, name));
            } else if (e.files.empty()) {
                zipSays("warning", "name not matched: " + name);
            }
            for (const fs::path& p : e.files) {
                add(p);
            }
            continue;
        }
        const dos::Resolved r = dos::resolve(name);
        if (r.isFile() || r.isFolder()) {
            add(r.path);
        } else if (r.status == dos::Lookup::NotFound || r.found()) {
            zipSays("warning", "name not matched: " + name);
        } else {
            zipSays("warning", adapter::lookupMessage(r.status, name));
        }
    }
    if (files.empty()) {
        zipSays("error", "Nothing to do! (" + request.archive + ")");
        return 12;
    }

    // The read-only attribute is the DOS rule whoever runs this: neither the archive nor, with
    // -m, a file that would be deleted after packing is touched.
    const auto readOnly = [](const fs::path& p) {
        std::error_code e;
        const fs::file_status st = fs::symlink_status(p, e);
        return fs::is_regular_file(st) &&
               (st.permissions() & fs::perms::owner_write) == fs::perms::none;
    };
    if (readOnly(archive.path)) {
        zipSays("error", request.archive + " is read-only (Access denied)");
        return 15;
    }
    std::vector<std::string> options;
    bool move = false;
    bool grow = false;
    for (std::string o : request.options) {
        move = move || o.find('m') != std::string::npos;
        grow = grow || o.find('g') != std::string::npos;
        std::erase(o, 'm');
        if (o.size() > 1) {
            options.push_back(o);
        }
    }
    if (move) {
        for (const fs::path& f : files) {
            if (readOnly(f)) {
                zipSays("error", f.filename().string() + " is read-only (Access denied)");
                return 18;
            }
        }
    }

    // The archive is made in a work folder beside it and renamed into place when zip succeeds:
    // a failed run leaves the old archive whole, and a link of its name is replaced itself, its
    // target only read. An existing archive is linked there (copied when it is a link, when the
    // disk has no hard links, or when -g would grow it in place).
    const fs::path archiveFolder = archive.path.parent_path();
    const std::string archiveName = archive.path.filename().string();
    adapter::WorkFolder work(archiveFolder);
    if (work.path().empty()) {
        zipSays("error", "cannot write here: " + work.error());
        return 15;
    }
    const fs::path workArchive = work.path() / archiveName;
    if (archive.found()) {
        const bool link = fs::is_symlink(fs::symlink_status(archive.path, ec));
        if (link || grow || (fs::create_hard_link(archive.path, workArchive, ec), ec)) {
            fs::copy_file(archive.path, workArchive, ec);
            if (ec) {
                zipSays("error", "cannot read " + request.archive + ": " + ec.message());
                return 15;
            }
        }
    }

    // One run of zip for each folder the stored names start from, all into the same archive.
    std::vector<fs::path> bases;
    std::map<fs::path, std::vector<std::string>> names;
    for (const fs::path& f : files) {
        Stored s = storedName(f, cwd);
        if (names.find(s.base) == names.end()) {
            bases.push_back(s.base);
        }
        names[s.base].push_back(s.name);
    }
    int worst = 0;
    for (const fs::path& base : bases) {
        std::vector<std::string> zipArgs = options;
        zipArgs.push_back(adapter::argumentFor(workArchive, base));
        zipArgs.push_back("-nw");
        zipArgs.push_back("--");
        zipArgs.insert(zipArgs.end(), names[base].begin(), names[base].end());
        const adapter::Ended ended = adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, zipArgs, base);
        if (ended.signal != 0) {
            work.remove();
            adapter::endBy(ended.signal);
        }
        if (ended.status > worst) {
            worst = ended.status;
        }
    }
    if (worst != 0 || !fs::exists(workArchive, ec)) {
        return worst != 0 ? worst : 15;
    }
    if (const std::string error = adapter::placeFile(workArchive, archiveFolder, archiveName);
        !error.empty()) {
        zipSays("error", error);
        return 15;
    }
    // -m: the files go only once the archive that holds them is in place.
    if (move) {
        for (const fs::path& f : files) {
            if (fs::is_directory(fs::symlink_status(f, ec))) {
                fs::remove(f, ec);  // only when empty
            } else if (!fs::remove(f, ec) && ec) {
                zipSays("warning", "cannot delete " + f.filename().string() + ": " + ec.message());
                worst = 18;
            }
        }
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const std::exception& e) {
        zipSays("error", e.what());
        return 16;
    }
}
