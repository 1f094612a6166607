// UNZIP.EXE: UNZIP [-options] [-d FOLDER] ZIPFILE [MEMBERS...] - extracts into the current
// folder, or the existing folder -d names, and nowhere else.
//
// UNZIP reads the archive's table of contents itself first (host/zip_archive.h) and decides there
// what is extracted: only regular entries whose names stay inside the folder, never a link. It
// refuses an encrypted archive, an entry larger than DAT_SIZE_LIMIT and a set larger than the
// free space before anything is written. Each chosen entry that is stored or deflated is then
// read out of the archive once and decompressed in this process (host/zip_archive.h), held to the
// size it declared and checked against its CRC-32 in the same pass; an entry of another method
// comes from the system's unzip through a pipe, and unzip is stopped the moment the entry yields
// more than it declared. Either way it lands in a work folder of this run inside the destination,
// and only when every entry came whole are the files moved into place, so a damaged or hostile
// archive replaces nothing. No link in the folder is
// followed: a folder link on an entry's way stops that entry, and a file link of the entry's
// name is replaced itself. A file whose name differs from the entry's only in case is replaced
// (one AVV.DAT, never AVV.DAT beside avv.dat). -t, -l and -v are the system's unzip on the
// archive. unzip never gets the archive's host path, which a folder swapped for a link meanwhile
// could send elsewhere: the archive is opened once beneath its drive and unzip reads that handle
// (as /proc/self/fd/3), and its messages show the archive's DOS name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "dos/names.h"
#include "dos/settings.h"
#include "host/entries.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "host/replace.h"
#include "host/zip_archive.h"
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

// The name under which unzip reads the archive: the handle it gets as 3.
constexpr const char* kHeldArchive = "/proc/self/fd/3";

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

// unzip's pattern for exactly one stored name: its wildcard characters, and a '-' in front that
// would make it an option, each stand in a class of their own.
std::string exactPattern(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '[' || c == '*' || c == '?' || (c == '-' && i == 0)) {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// The components of an entry's name when it stays inside the folder it is extracted into: no
// absolute name, no "..", no empty component, no backslash. Empty when it does not.
std::vector<std::string> safeParts(const dos::zip::ZipEntry& e) {
    std::string name = e.name;
    if (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos || name.find("//") != std::string::npos) {
        return {};
    }
    std::vector<std::string> parts = splitPath(name);
    for (const std::string& part : parts) {
        if (part == "." || part == "..") {
            return {};
        }
    }
    return parts;
}

// An entry chosen to be extracted: where it goes, and the file of the work folder it went to.
struct Chosen {
    const dos::zip::ZipEntry* entry = nullptr;
    std::vector<std::string> parts;
    std::string made;  // its name in the work folder's "x"
};

// The permission bits of an extracted file: readable and writable by its owner whatever the
// archive said (an entry of mode 0000 or 0444 would stop the next update), executable when the
// archive made it so, and never set-user-id, set-group-id or sticky.
mode_t modeOf(const dos::zip::ZipEntry& e) {
    return host::newFileMode((e.unixMode() & 0111u) != 0 ? 0777 : 0666);
}

// The folder -d names: an existing folder on a drive, opened beneath its drive.
std::optional<Fd> targetFolder(const std::string& dosName) {
    const dos::Resolved r = dos::resolve(dosName);
    if (r.status == dos::Lookup::NotReady || r.status == dos::Lookup::BadDrive ||
        r.status == dos::Lookup::BadName) {
        unzipSays(host::lookupMessage(r.status, dosName, r.drive));
        return std::nullopt;
    }
    if (r.isDevice()) {
        unzipSays("-d " + dosName + ": " + dos::deviceName(dosName) + " is a device, not a folder");
        return std::nullopt;
    }
    if (r.isFile()) {
        unzipSays("-d " + dosName + ": it is a file, not a folder");
        return std::nullopt;
    }
    if (!r.isFolder()) {
        // A link that leads out of the drive is not followed by the lookup either.
        struct stat st {};
        const auto place = host::placeOf(r);
        const bool link = place && host::statEntry(*place, st) && S_ISLNK(st.st_mode);
        unzipSays(
            "-d " + dosName +
            (link ? ": it is a link that leads out of the drive" : ": the folder does not exist"));
        return std::nullopt;
    }
    Fd folder = host::openResolved(r, O_PATH | O_DIRECTORY);
    if (!folder) {
        const bool out = errno == EXDEV || errno == ELOOP;
        unzipSays(
            "-d " + dosName +
            (out ? ": it is a link that leads out of the drive"
                 : ": the folder cannot be used (" + std::string(std::strerror(errno)) + ")"));
        return std::nullopt;
    }
    return folder;
}

// When the entry was last written, as the archive holds it; nullopt when it holds no date.
std::optional<timespec> writtenAt(const dos::zip::ZipEntry& e) {
    if (e.written == static_cast<time_t>(-1)) {
        return std::nullopt;
    }
    return timespec{e.written, 0};
}

// What an entry that came whole still needs before it counts: its bytes on the disk.
std::string flushed(const dos::zip::ZipEntry& e, int to, int& status) {
    if (::fsync(to) != 0) {
        status = std::max(status, 2);
        return e.name + " could not be extracted whole";
    }
    return {};
}

// Extracts one stored or deflated entry in this process into `to`: the archive's bytes are read
// once and decompressed, held to the declared size and checked against the CRC-32
// (host/zip_archive.h). Returns an error text, empty when the entry came whole; `status` as
// unzip's would be.
std::string extractHere(const dos::zip::ZipEntry& e, int file, int to, int& status) {
    int writeError = 0;
    switch (dos::zip::extractEntry(file, e, to, writeError)) {
        case dos::zip::EntryRead::Whole:
            return flushed(e, to, status);
        case dos::zip::EntryRead::Longer:
            status = 2;
            return e.name + " holds more than the archive declares (" + std::to_string(e.size) +
                   " bytes)";
        case dos::zip::EntryRead::WriteFailed:
            status = 50;
            return "cannot write " + e.name + ": " + std::strerror(writeError);
        case dos::zip::EntryRead::NoMemory:
            status = 4;
            return "there is not memory enough to extract " + e.name + " (" +
                   std::to_string(e.size) + " bytes)";
        case dos::zip::EntryRead::Damaged:
        case dos::zip::EntryRead::Unreadable:
        case dos::zip::EntryRead::OtherMethod:
            break;
    }
    status = 2;
    return e.name + " could not be extracted whole";
}

// Extracts one entry with the system's unzip into `to`, holding it to the size it declared.
// Returns an error text, empty when the entry came whole; `status` gets unzip's.
std::string extractOne(const Chosen& c, const std::string& shownName, int work, int file, int to,
                       int& status) {
    const dos::zip::ZipEntry& e = *c.entry;
    if (!e.encrypted && (e.method == 0 || e.method == 8)) {
        return extractHere(e, file, to, status);
    }
    std::uint64_t got = 0;
    bool overrun = false;
    int writeError = 0;
    adapter::Watch watch;
    watch.output = [&](std::string_view bytes) {
        if (bytes.size() > e.size - got) {
            overrun = true;
            return false;
        }
        got += bytes.size();
        writeError = host::writeAll(to, bytes.data(), bytes.size());
        return writeError == 0;
    };
    watch.shownAs = {{kHeldArchive, shownName}};
    const adapter::Ended ended = adapter::runProgram(
        ZENTIS_SYSTEM_PROGRAM, {"-p", kHeldArchive, exactPattern(e.name)}, work, {file}, watch);
    status = ended.status;
    if (ended.signal != 0) {
        return "stopped";
    }
    if (overrun) {
        return e.name + " holds more than the archive declares (" + std::to_string(e.size) +
               " bytes)";
    }
    if (writeError != 0) {
        return "cannot write " + e.name + ": " + std::strerror(writeError);
    }
    if (ended.status != 0 || got != e.size) {
        status = std::max(status, 2);
        return e.name + " could not be extracted whole";
    }
    return flushed(e, to, status);
}

// The folder the files go into: the one -d names, or the current folder. nullopt after saying
// why, with the exit status in `status`.
std::optional<Fd> destination(const UnzipRequest& request, int& status) {
    if (request.folder) {
        status = 10;
        return targetFolder(*request.folder);
    }
    Fd here = adapter::currentFolder();
    if (!here) {
        unzipSays("the current folder cannot be used (" + std::string(std::strerror(errno)) + ")");
        status = 50;
        return std::nullopt;
    }
    return here;
}

// The archive, opened once beneath its drive: unzip reads that very file.
Fd openArchive(const UnzipRequest& request, const dos::Resolved& archive) {
    struct stat st {};
    Fd file = host::openToRead(archive, st);
    if (!file || !S_ISREG(st.st_mode)) {
        const bool out = !file && (errno == EXDEV || errno == ELOOP);
        unzipSays("cannot open " + request.archive +
                  (out ? ": it is a link that leads out of the drive" : ": it is not a file"));
        return Fd();
    }
    return file;
}

// The archive's table of contents, read from the open file; nullopt after saying why.
std::optional<std::vector<dos::zip::ZipEntry>> contentsOf(const UnzipRequest& request, int file) {
    std::string why;
    auto entries = dos::zip::readZip(file, dos::zip::Check::Table, why);
    if (!entries) {
        unzipSays(request.archive + " is not a sound zip archive (" + why +
                  "); no file was changed");
    }
    return entries;
}

// What is to be extracted, decided before anything is written.
struct Selection {
    std::vector<Chosen> chosen;
    std::vector<std::vector<std::string>> folders;  // folder entries, made as they are
    std::uint64_t total = 0;                        // bytes of the chosen entries
    int status = 0;                                 // 1 when something was left out
};

// Chooses the entries to extract: regular entries whose names stay inside the folder and that
// the members name. An encrypted archive, an entry held twice or one larger than DAT_SIZE_LIMIT
// refuses the whole archive: nullopt after saying why, with the exit status in `refused`.
std::optional<Selection> chooseEntries(const UnzipRequest& request,
                                       const std::vector<dos::zip::ZipEntry>& entries,
                                       int& refused) {
    for (const dos::zip::ZipEntry& e : entries) {
        if (e.encrypted) {
            unzipSays(request.archive + " is encrypted (" + e.name +
                      " needs a password); no file was changed");
            refused = 81;
            return std::nullopt;
        }
    }
    const std::uint64_t limit = dos::activeSettings().datSizeLimit;
    Selection selection;
    std::vector<Chosen>& chosen = selection.chosen;
    for (const dos::zip::ZipEntry& e : entries) {
        std::vector<std::string> parts = safeParts(e);
        const std::string shown = adapter::printable(e.name);
        if (parts.empty()) {
            unzipSays(shown + " is not extracted: its name leads out of the folder");
            selection.status = 1;
            continue;
        }
        const std::string rel =
            e.isFolder() ? e.name.substr(0, e.name.size() - (e.name.back() == '/')) : e.name;
        if (e.isLink()) {
            unzipSays("link " + shown + " is not extracted");
            selection.status = 1;
            continue;
        }
        if (e.isFolder()) {
            if (request.members.empty() && !request.junkPaths) {
                selection.folders.push_back(std::move(parts));
            }
            continue;
        }
        if (!request.members.empty() &&
            std::none_of(request.members.begin(), request.members.end(), [&](const std::string& p) {
                return unzipadapter::memberMatches(p, rel);
            })) {
            continue;
        }
        for (const Chosen& c : chosen) {
            if (c.entry->name == e.name) {
                unzipSays(request.archive + " holds " + shown + " twice; no file was changed");
                refused = 3;
                return std::nullopt;
            }
        }
        if (e.size > limit) {
            unzipSays(shown + " would be " + std::to_string(e.size) +
                      " bytes, more than DAT_SIZE_LIMIT (" + std::to_string(limit) +
                      " bytes); no file was changed");
            refused = 50;
            return std::nullopt;
        }
        selection.total += e.size;
        if (request.junkPaths) {
            parts = {parts.back()};
        }
        chosen.push_back({&e, std::move(parts), std::to_string(chosen.size() + 1)});
    }
    for (const std::string& m : request.members) {
        if (std::none_of(chosen.begin(), chosen.end(), [&](const Chosen& c) {
                return unzipadapter::memberMatches(m, c.entry->name);
            })) {
            std::fprintf(stderr, "caution: filename not matched:  %s\n", m.c_str());
            selection.status = 1;
        }
    }
    return selection;
}

// False, after saying so, when the folder has less free space than the files need.
bool roomFor(int folder, std::uint64_t total) {
    struct statvfs space {};
    if (::fstatvfs(folder, &space) != 0) {
        return true;
    }
    const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (total > free) {
        unzipSays("the files need " + std::to_string(total) + " bytes, and only " +
                  std::to_string(free) + " are free; no file was changed");
        return false;
    }
    return true;
}

// The folder "x" of the work folder, where the entries land before they are moved into place.
// Invalid after saying why.
Fd landingFolder(int work) {
    if (::mkdirat(work, "x", 0700) != 0) {
        unzipSays("cannot extract here: " + std::string(std::strerror(errno)));
        return Fd();
    }
    Fd made(::openat(work, "x", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) {
        unzipSays("cannot extract here: " + std::string(std::strerror(errno)));
    }
    return made;
}

// Extracts every chosen entry into the held folder `made`: every entry comes whole, or nothing
// is changed. 0, or the exit status after saying what failed.
int extractAll(const UnzipRequest& request, const std::vector<Chosen>& chosen,
               const std::string& shownName, int work, int file, int made) {
    for (const Chosen& c : chosen) {
        if (request.quiet == 0) {
            std::printf("%s %s\n", c.entry->method == 0 ? " extracting:" : "  inflating:",
                        adapter::printable(c.entry->name).c_str());
            std::fflush(stdout);
        }
        // Open to read as well: a deflated entry is decompressed into the file's mapped pages.
        const Fd to(::openat(made, c.made.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!to) {
            unzipSays("cannot extract here: " + std::string(std::strerror(errno)));
            return 50;
        }
        int unzipStatus = 0;
        const std::string error = extractOne(c, shownName, work, file, to.get(), unzipStatus);
        if (adapter::endSignal() != 0) {
            return 1;
        }
        if (!error.empty()) {
            unzipSays(error + "; no file was changed");
            return std::max(unzipStatus, 2);
        }
        ::fchmod(to.get(), modeOf(*c.entry));
        // The file keeps the time it was last written, as the archive holds it.
        if (const auto written = writtenAt(*c.entry)) {
            const timespec times[2] = {*written, *written};
            ::futimens(to.get(), times);
        }
    }
    return 0;
}

// Makes the archive's folders and moves the extracted files into place, asking before it
// replaces a file unless -o or -n answered already. 1 when something could not be done, else 0.
int placeAll(const UnzipRequest& request, const Selection& selection, int here, int made) {
    int status = 0;
    for (const std::vector<std::string>& parts : selection.folders) {
        std::string error;
        if (!adapter::folderWithin(here, parts, true, error)) {
            unzipSays("cannot create " + parts.back() + ": " + error);
            status = 1;
        }
    }
    bool replaceAll = request.overwrite;
    bool replaceNone = request.never;
    for (const Chosen& c : selection.chosen) {
        std::vector<std::string> parts = c.parts;
        const std::string rel = adapter::printable(c.entry->name);
        const std::string name = parts.back();
        parts.pop_back();
        std::string error;
        const auto folder = adapter::folderWithin(here, parts, true, error);
        if (!folder) {
            unzipSays("cannot extract " + rel + ": " + error);
            status = 1;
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
        auto from = host::placeIn(made, c.made);
        error = from ? adapter::placeFile(*from, folder->get(), name) : std::strerror(errno);
        if (!error.empty()) {
            unzipSays("cannot extract " + rel + ": " + error);
            status = 1;
        }
    }
    return status;
}

int extract(const UnzipRequest& request, const dos::Resolved& archive,
            const std::string& shownName) {
    int status = 0;
    const std::optional<Fd> here = destination(request, status);
    if (!here) {
        return status;
    }
    const Fd file = openArchive(request, archive);
    if (!file) {
        return 9;
    }
    const auto entries = contentsOf(request, file.get());
    if (!entries) {
        return 3;
    }
    const std::optional<Selection> selection = chooseEntries(request, *entries, status);
    if (!selection) {
        return status;
    }
    if (!roomFor(here->get(), selection->total)) {
        return 50;
    }
    adapter::WorkFolder work(here->get());
    if (!work.ok()) {
        unzipSays("cannot extract here: " + work.error());
        return 50;
    }
    const Fd made = landingFolder(work.fd());
    if (!made) {
        return 50;
    }
    if (request.quiet == 0) {
        std::printf("Archive:  %s\n", shownName.c_str());
    }
    if (const int failed =
            extractAll(request, selection->chosen, shownName, work.fd(), file.get(), made.get());
        failed != 0) {
        return failed;
    }
    return std::max(selection->status, placeAll(request, *selection, here->get(), made.get()));
}

int run(const UnzipRequest& request) {
    dos::Resolved archive = dos::resolve(request.archive);
    std::string shownName = request.archive;
    const size_t sep = request.archive.find_last_of("\\/:");
    const bool hasExtension =
        request.archive.find('.', sep == std::string::npos ? 0 : sep + 1) != std::string::npos;
    if (archive.status != dos::Lookup::Found && !hasExtension) {
        archive = dos::resolve(request.archive + ".ZIP");
        shownName = request.archive + ".ZIP";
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
        return extract(request, archive, shownName);
    }
    const Fd file = openArchive(request, archive);
    if (!file) {
        return 9;
    }
    std::vector<std::string> unzipArgs;
    unzipArgs.push_back(request.mode == Mode::Test   ? "-t"
                        : request.mode == Mode::List ? "-l"
                                                     : "-v");
    if (request.quiet > 0) {
        unzipArgs.push_back(request.quiet > 1 ? "-qq" : "-q");
    }
    unzipArgs.push_back("-C");
    unzipArgs.push_back(kHeldArchive);
    for (const std::string& m : request.members) {
        unzipArgs.push_back(unzipPattern(m));
    }
    // unzip reads only the held archive: its current folder is this process's.
    const Fd here = adapter::currentFolder();
    adapter::Watch watch;
    watch.shownAs = {{kHeldArchive, shownName}};
    const adapter::Ended ended =
        adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, unzipArgs, here.get(), {file.get()}, watch);
    return ended.status;
}

}  // namespace

int main(int argc, char** argv) {
    const adapter::Program unzip{
        .settingsName = "unzip",
        .usage =
            "usage: UNZIP [-options] ZIPFILE [MEMBERS...]\r\n"
            "  extracts into the current folder; MEMBERS may hold the DOS wildcards * and ?\r\n"
            "  -o replace files without asking   -n never replace   -j no folders   -q quiet\r\n"
            "  -d FOLDER extract into that existing folder instead\r\n"
            "  -t test the archive   -l list it   -v list it in full\r\n",
        .refused = 10,
        .failed = 3,
        .say = unzipSays};
    return adapter::runMain(unzip, argc, argv, unzipadapter::parseUnzipArguments, run);
}
