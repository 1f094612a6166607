// UNZIP.EXE: UNZIP [-options] ZIPFILE [MEMBERS...] - extracts into the current folder and
// nowhere else.
//
// The system's unzip extracts the whole archive into a work folder of this run inside the current
// folder; only when it could read the archive whole are the chosen regular files moved into
// place, so a damaged archive replaces nothing. No link is ever extracted, and none in the folder
// is followed: a folder link on an entry's way stops that entry, and a file link of the entry's
// name is replaced itself. A file whose name differs from the entry's only in case is replaced (one
// AVV.DAT, never AVV.DAT beside avv.dat). -t, -l and -v are the system's unzip on the archive.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "dos/names.h"
#include "tools/adapter/adapter.h"
#include "tools/unzip/unzip_arguments.h"

namespace {

namespace fs = std::filesystem;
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

int extract(const UnzipRequest& request, const fs::path& cwd, const fs::path& archive) {
    adapter::WorkFolder work(cwd);
    if (work.path().empty()) {
        unzipSays("cannot extract here: " + work.error());
        return 50;
    }
    // The archive is reached from the work folder under its own name, so unzip names it as the
    // user did.
    const std::string archiveName = archive.filename().string();
    std::error_code ec;
    fs::create_symlink(fs::absolute(archive, ec), work.path() / archiveName, ec);
    if (ec) {
        unzipSays("cannot extract here: " + ec.message());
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
    const adapter::Ended ended = adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, args, work.path());
    if (ended.signal != 0) {
        work.remove();
        adapter::endBy(ended.signal);
    }
    // 11: a member named matched nothing, which damages nothing.
    if (ended.status > 1 && ended.status != 11) {
        unzipSays("the archive could not be extracted whole; no file was changed");
        return ended.status;
    }

    std::vector<fs::path> made;
    for (auto it = fs::recursive_directory_iterator(work.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        made.push_back(it->path());
    }
    int status = ended.status == 11 ? 1 : ended.status;
    if (ec) {
        // A folder of the archive that may not be read (its mode says so) hides what it holds.
        unzipSays("some entries could not be read back: " + ec.message());
        status = std::max(status, 1);
    }
    std::sort(made.begin(), made.end());
    bool replaceAll = request.overwrite;
    bool replaceNone = request.never;
    for (const fs::path& p : made) {
        const std::string rel = p.lexically_relative(work.path()).generic_string();
        const fs::file_status st = fs::symlink_status(p, ec);
        if (fs::is_symlink(st)) {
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
        if (fs::is_directory(st)) {
            std::string error;
            if (request.members.empty() && !adapter::folderWithin(cwd, parts, true, error)) {
                unzipSays("cannot create " + rel + ": " + error);
                status = std::max(status, 1);
            }
            continue;
        }
        if (!fs::is_regular_file(st)) {
            continue;
        }
        if (!request.members.empty() &&
            std::none_of(request.members.begin(), request.members.end(), [&](const std::string& m) {
                return unzipadapter::memberMatches(m, rel);
            })) {
            continue;
        }
        const std::string name = parts.back();
        parts.pop_back();
        std::string error;
        const auto folder = adapter::folderWithin(cwd, parts, true, error);
        if (!folder) {
            unzipSays("cannot extract " + rel + ": " + error);
            status = std::max(status, 1);
            continue;
        }
        if (!adapter::caseVariants(*folder, name).empty() && !replaceAll) {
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
        error = adapter::placeFile(p, *folder, name);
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
        unzipSays(adapter::lookupMessage(archive.status, request.archive));
        return 9;
    }
    if (!archive.isFile()) {
        std::fprintf(stderr, "unzip:  cannot find or open %s, %s.zip or %s.ZIP.\n",
                     request.archive.c_str(), request.archive.c_str(), request.archive.c_str());
        return 9;
    }
    if (request.mode == Mode::Extract) {
        return extract(request, cwd, archive.path);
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
    const adapter::Ended ended = adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, unzipArgs, cwd);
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
