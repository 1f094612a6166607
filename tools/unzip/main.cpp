// UNZIP.EXE: UNZIP [-options] ZIPFILE [MEMBERS...] - extracts into the current folder and
// nowhere else.
//
// The system's unzip extracts the whole archive into a work folder of this run inside the current
// folder; only when it could read the archive whole are the chosen regular files moved into
// place, so a damaged archive replaces nothing. No link is ever extracted, and none in the folder
// is followed: a folder link on an entry's way stops that entry, and a file link of the entry's
// name is replaced itself. A file whose name differs from the entry's only in case is replaced (one
// AVV.DAT, never AVV.DAT beside avv.dat). -t, -l and -v are the system's unzip on the archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "dos/names.h"
#include "tools/adapter/adapter.h"
#include "tools/unzip/unzip_arguments.h"

namespace {

namespace fs = std::filesystem;
namespace host = dos::host;
using adapter::Fd;
using unzipadapter::Mode;
using unzipadapter::UnzipRequest;

void unzipSays(const std::string& text) {
    adapter::say("unzip", text);
}

std::vector<std::string> splitPath(const std::string& generic) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= generic.size(); ++i) {
        if (i == generic.size() || generic[i] == '/') {
            if (i > start) {
                out.push_back(generic.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return out;
}

// A pattern for unzip that takes at least the entries the DOS pattern names (the exact choice is
// made afterwards), so unzip shows little besides them: a DOS '?' may also match nothing at the
// end of a name and "AV.*" also takes a bare AV, and unzip's '[' starts a class.
std::string unzipPattern(const std::string& dosPattern) {
    std::string pattern = dosPattern;
    for (char& c : pattern) {
        if (c == '\\') {
            c = '/';
        } else if (c == '?') {
            c = '*';
        }
    }
    const size_t slash = pattern.rfind('/');
    const size_t dot = pattern.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        pattern.find_first_not_of('*', dot + 1) == std::string::npos) {
        pattern = pattern.substr(0, dot) + "*";
    }
    std::string out;
    for (char c : pattern) {
        out += c == '[' ? std::string("[[]") : std::string(1, c);
    }
    // unzip reads options after the archive too: a pattern is never taken for one (-d would
    // extract elsewhere). Its '?' takes the '-' along.
    if (!out.empty() && out[0] == '-') {
        out[0] = '?';
    }
    return out;
}

// Asks as unzip does; the end of the input counts as "None".
enum class Answer { Yes, No, All, None };
Answer ask(const std::string& name) {
    for (;;) {
        std::printf("replace %s? [y]es, [n]o, [A]ll, [N]one: ", name.c_str());
        std::fflush(stdout);
        std::string line;
        if (!std::getline(std::cin, line)) {
            std::printf("\r\n");
            return Answer::None;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == "y" || line == "Y") {
            return Answer::Yes;
        }
        if (line == "n") {
            return Answer::No;
        }
        if (line == "A") {
            return Answer::All;
        }
        if (line == "N") {
            return Answer::None;
        }
    }
}

// An entry unzip made in the work folder: its path there, its type, and its place (the held
// folder it lies in, shared by its siblings).
struct Made {
    fs::path rel;
    mode_t type = 0;
    std::shared_ptr<Fd> folder;
    std::string name;
};

// Lists what lies in the held work folder `folder` (at `prefix`), through handles, never into a
// link. False when a folder could not be read (an archive's folder whose mode forbids it).
bool walk(const std::shared_ptr<Fd>& folder, const fs::path& prefix, std::vector<Made>& out,
          std::string& error) {
    const Fd readable(::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) {
        error = std::strerror(errno);
        return false;
    }
    bool all = true;
    for (const std::string& n : host::listNames(folder->get())) {
        struct stat st {};
        if (::fstatat(folder->get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const fs::path rel = prefix / n;
        out.push_back({rel, static_cast<mode_t>(st.st_mode & S_IFMT), folder, n});
        if (S_ISDIR(st.st_mode)) {
            auto inner = std::make_shared<Fd>(
                ::openat(folder->get(), n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            all = (*inner && walk(inner, rel, out, error)) && all;
        }
    }
    return all;
}

int extract(const UnzipRequest& request, const dos::Resolved& archive) {
    const Fd here = adapter::currentFolder();
    if (!here) {
        unzipSays("the current folder cannot be used (" + std::string(std::strerror(errno)) + ")");
        return 50;
    }
    // The archive is opened once, beneath its drive, and unzip reads that very file.
    const std::string archiveName = archive.path.filename().string();
    const Fd file = host::openResolved(archive, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool out = !file && (errno == EXDEV || errno == ELOOP);
        unzipSays("cannot open " + request.archive +
                  (out ? ": it is a link that leads out of the drive" : ": it is not a file"));
        return 9;
    }
    ::fcntl(file.get(), F_SETFL, 0);
    adapter::WorkFolder work(here.get());
    if (!work.ok()) {
        unzipSays("cannot extract here: " + work.error());
        return 50;
    }
    // Reached from the work folder under its own name, so unzip names it as the user did; the
    // link leads to the handle unzip is given as 3.
    if (::symlinkat("/proc/self/fd/3", work.fd(), archiveName.c_str()) != 0) {
        unzipSays("cannot extract here: " + std::string(std::strerror(errno)));
        return 50;
    }
    std::vector<std::string> args = {"-o"};
    if (request.junkPaths) {
        args.push_back("-j");
    }
    if (request.quiet > 0) {
        args.push_back(request.quiet > 1 ? "-qq" : "-q");
    }
    args.push_back("-C");
    args.push_back(archiveName[0] == '-' ? "./" + archiveName : archiveName);
    for (const std::string& m : request.members) {
        args.push_back(unzipPattern(m));
    }
    const adapter::Ended ended =
        adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, args, work.fd(), {file.get()});
    if (ended.signal != 0) {
        work.remove();
        adapter::endBy(ended.signal);
    }
    // 11: a member named matched nothing, which damages nothing.
    if (ended.status > 1 && ended.status != 11) {
        unzipSays("the archive could not be extracted whole; no file was changed");
        return ended.status;
    }

    std::vector<Made> made;
    std::string walkError;
    auto top = std::make_shared<Fd>(::fcntl(work.fd(), F_DUPFD_CLOEXEC, 0));
    const bool whole = walk(top, fs::path(), made, walkError);
    int status = ended.status == 11 ? 1 : ended.status;
    if (!whole) {
        // A folder of the archive that may not be read (its mode says so) hides what it holds.
        unzipSays("some entries could not be read back: " + walkError);
        status = std::max(status, 1);
    }
    std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.rel < b.rel; });
    bool replaceAll = request.overwrite;
    bool replaceNone = request.never;
    for (const Made& m : made) {
        const std::string rel = m.rel.generic_string();
        if (S_ISLNK(m.type)) {
            if (rel != archiveName) {
                unzipSays("link " + rel + " is not extracted");
                status = std::max(status, 1);
            }
            continue;
        }
        std::vector<std::string> parts = splitPath(rel);
        if (parts.empty()) {
            continue;
        }
        if (S_ISDIR(m.type)) {
            std::string error;
            if (request.members.empty() && !adapter::folderWithin(here.get(), parts, true, error)) {
                unzipSays("cannot create " + rel + ": " + error);
                status = std::max(status, 1);
            }
            continue;
        }
        if (!S_ISREG(m.type)) {
            continue;
        }
        if (!request.members.empty() &&
            std::none_of(request.members.begin(), request.members.end(), [&](const std::string& p) {
                return unzipadapter::memberMatches(p, rel);
            })) {
            continue;
        }
        const std::string name = parts.back();
        parts.pop_back();
        std::string error;
        const auto folder = adapter::folderWithin(here.get(), parts, true, error);
        if (!folder) {
            unzipSays("cannot extract " + rel + ": " + error);
            status = std::max(status, 1);
            continue;
        }
        if (!host::caseVariants(folder->get(), name).empty() && !replaceAll) {
            if (replaceNone) {
                continue;
            }
            const Answer answer = ask(rel);
            if (answer == Answer::None) {
                replaceNone = true;
            }
            if (answer == Answer::All) {
                replaceAll = true;
            }
            if (answer == Answer::No || answer == Answer::None) {
                continue;
            }
        }
        auto from = host::placeIn(m.folder->get(), m.name);
        error = from ? adapter::placeFile(*from, folder->get(), name) : std::strerror(errno);
        if (!error.empty()) {
            unzipSays("cannot extract " + rel + ": " + error);
            status = std::max(status, 1);
        }
    }
    return status;
}

int run(const std::vector<std::string>& args) {
    const UnzipRequest request = unzipadapter::parseUnzipArguments(args);
    if (request.help) {
        std::printf(
            "usage: UNZIP [-options] ZIPFILE [MEMBERS...]\r\n"
            "  extracts into the current folder; MEMBERS may hold the DOS wildcards * and ?\r\n"
            "  -o replace files without asking   -n never replace   -j no folders   -q quiet\r\n"
            "  -t test the archive   -l list it   -v list it in full\r\n");
        return 0;
    }
    if (!request.error.empty()) {
        unzipSays(request.error);
        return 10;
    }
    if (!adapter::loadSettings("unzip")) {
        return 10;
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        unzipSays("the current folder cannot be used (" + ec.message() + ")");
        return 50;
    }
    dos::Resolved archive = dos::resolve(request.archive);
    const size_t sep = request.archive.find_last_of("\\/:");
    const bool hasExtension =
        request.archive.find('.', sep == std::string::npos ? 0 : sep + 1) != std::string::npos;
    if (archive.status != dos::Lookup::Found && !hasExtension) {
        archive = dos::resolve(request.archive + ".ZIP");
    }
    if (archive.status == dos::Lookup::NotReady || archive.status == dos::Lookup::BadDrive ||
        archive.status == dos::Lookup::BadName) {
        unzipSays(host::lookupMessage(archive.status, request.archive, archive.drive));
        return 9;
    }
    if (!archive.isFile()) {
        std::fprintf(stderr, "unzip:  cannot find or open %s, %s.zip or %s.ZIP.\n",
                     request.archive.c_str(), request.archive.c_str(), request.archive.c_str());
        return 9;
    }
    if (request.mode == Mode::Extract) {
        return extract(request, archive);
    }
    std::vector<std::string> unzipArgs;
    unzipArgs.push_back(request.mode == Mode::Test   ? "-t"
                        : request.mode == Mode::List ? "-l"
                                                     : "-v");
    if (request.quiet > 0) {
        unzipArgs.push_back(request.quiet > 1 ? "-qq" : "-q");
    }
    unzipArgs.push_back("-C");
    unzipArgs.push_back(adapter::argumentFor(archive.path, cwd));
    for (const std::string& m : request.members) {
        unzipArgs.push_back(unzipPattern(m));
    }
    const Fd here = adapter::currentFolder();
    const adapter::Ended ended = adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, unzipArgs, here.get());
    if (ended.signal != 0) {
        adapter::endBy(ended.signal);
    }
    return ended.status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const std::exception& e) {
        unzipSays(e.what());
        return 3;
    }
}
