// WGET.EXE: WGET [-options] URL... - fetches into the current folder, or into the DOS file that
// -O names.
//
// The system's wget stores into a work folder of this run beside the destination, and what it
// stored is then renamed into place: a file of the same name whatever its case is replaced (a
// fetched dat-4711.zip replaces DAT-4711.ZIP instead of landing beside it or becoming
// dat-4711.zip.1), a link of that name is replaced itself, never written through, and a fetch
// that fails leaves the old file whole. With -O the file is stored whatever happened, as wget
// does, unless the fetch was cut off.
//
// No server can hold it up or fill the disk: wget runs with the settings' stall limit and number
// of tries (FTP_TIMEOUT, FTP_TRIES), is killed when the whole transfer runs past FTP_DEADLINE,
// and the kernel stops any file it writes at DAT_SIZE_LIMIT; what was cut off is never stored.
// wget's messages go to the screen as they come, in the C locale so they are plain ASCII, and
// the last of them, with this program's own, are kept in WGET.LOG in the current folder for the
// program to show once the screen has moved on. A hang-up or SIGTERM leaves nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/names.h"
#include "dos/settings.h"
#include "tools/adapter/adapter.h"
#include "tools/wget/wget_arguments.h"

namespace {

namespace host = dos::host;
using adapter::Fd;

constexpr const char* kLogName = "WGET.LOG";

// wget's lines and ours, for WGET.LOG.
adapter::LastLines gLog;

void wgetSays(const std::string& text) {
    adapter::say("wget", text);
    gLog.add("wget: " + text);
}

// wget's messages: on the screen as they come, and kept.
void relay(std::string_view bytes) {
    gLog.feed(bytes);
    if (::write(2, bytes.data(), bytes.size()) < 0) {
        // The screen is gone (a hang-up); the lines are still kept.
    }
}

// Replaces WGET.LOG in the current folder whole with the lines kept, as a DOS text. A folder, a
// pipe or a read-only file of that name is left alone.
void writeLog() {
    const Fd here = adapter::currentFolder();
    if (!here) {
        return;
    }
    auto place =
        host::placeIn(here.get(), host::findEntry(here.get(), kLogName).value_or(kLogName));
    if (!place) {
        return;
    }
    const host::WriteTarget kind = host::writeTarget(*place);
    if (kind != host::WriteTarget::New && kind != host::WriteTarget::File) {
        return;
    }
    host::Replacement log(std::move(*place), host::newFileMode());
    std::string text;
    for (const std::string& line : gLog.lines()) {
        text += line + "\r\n";
    }
    if (log.write(text)) {
        log.commit();
    }
}

// What wget's exit status says, for the log's last line.
std::string failureOf(int status) {
    switch (status) {
        case 2:
            return "wget did not take its command line";
        case 3:
            return "a file could not be written";
        case 4:
            return "the network failed (no answer, a stall, or the connection broke)";
        case 5:
            return "the secure connection could not be checked";
        case 6:
            return "the server refused the login";
        case 7:
            return "the server did not keep to the protocol";
        case 8:
            return "the server answered with an error (a missing file, say)";
        default:
            return "wget's status " + std::to_string(status);
    }
}

// The bounds every fetch runs under; the user's own -t and -T come after and win.
std::vector<std::string> boundedOptions(const wgetadapter::WgetRequest& request) {
    const dos::Settings& s = dos::activeSettings();
    std::vector<std::string> args = {"--timeout=" + std::to_string(s.ftpTimeout),
                                     "--tries=" + std::to_string(s.ftpTries)};
    // wget's messages come through a pipe; its bar still shows on the screen.
    const bool quiet =
        std::any_of(request.options.begin(), request.options.end(), [](const std::string& o) {
            return o.starts_with("--progress=") || o == "-q" || o == "--quiet" || o == "-nv" ||
                   o == "--no-verbose";
        });
    if (!quiet) {
        args.push_back("--progress=bar:force:noscroll");
    }
    args.insert(args.end(), request.options.begin(), request.options.end());
    return args;
}

adapter::Watch watched(bool stored) {
    const dos::Settings& s = dos::activeSettings();
    adapter::Watch w;
    w.errors = relay;
    w.deadlineSeconds = s.ftpDeadline;
    w.cLocale = true;
    if (stored) {
        // One byte past the limit may be written, so a file over the limit is told from one that
        // is just as large as the limit.
        w.fileSizeLimit = s.datSizeLimit + 1;
    }
    return w;
}

// Says what cut a run off; true when something did (and then nothing is stored).
bool cutOff(const adapter::Ended& ended, bool overLimit) {
    const dos::Settings& s = dos::activeSettings();
    if (ended.deadline) {
        wgetSays("the transfer took longer than FTP_DEADLINE (" + std::to_string(s.ftpDeadline) +
                 " seconds) and was stopped; nothing was stored");
        return true;
    }
    if (overLimit || ended.status == 128 + SIGXFSZ) {
        wgetSays("the file is larger than DAT_SIZE_LIMIT (" + std::to_string(s.datSizeLimit) +
                 " bytes); the transfer was stopped and nothing was stored");
        return true;
    }
    return false;
}

// Runs wget where its output needs no folder of its own (the screen, NUL).
int runUnstored(std::vector<std::string> wgetArgs, const wgetadapter::WgetRequest& request,
                const char* output) {
    wgetArgs.push_back("-O");
    wgetArgs.push_back(output);
    wgetArgs.insert(wgetArgs.end(), request.urls.begin(), request.urls.end());
    const Fd here = adapter::currentFolder();
    const adapter::Ended ended =
        adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, wgetArgs, here.get(), {}, watched(false));
    if (ended.signal != 0) {
        return ended.status;
    }
    if (cutOff(ended, false)) {
        return 4;
    }
    if (ended.status != 0) {
        wgetSays("the fetch failed: " + failureOf(ended.status));
    }
    return ended.status;
}

int run(const wgetadapter::WgetRequest& request) {
    std::vector<std::string> wgetArgs = boundedOptions(request);
    if (request.output && *request.output == "-") {
        return runUnstored(wgetArgs, request, "-");
    }

    // The folder the result goes into, held from here on, and the name it gets there.
    Fd folder;
    std::string name;
    if (request.output) {
        const dos::Resolved r = dos::resolve(*request.output);
        if (r.status != dos::Lookup::Found && r.status != dos::Lookup::NotFound) {
            wgetSays(host::lookupMessage(r.status, *request.output, r.drive));
            return 3;
        }
        if (r.isDevice() && (r.device == dos::Device::Con || r.device == dos::Device::Nul)) {
            // CON is the screen, NUL takes everything and keeps nothing.
            return runUnstored(wgetArgs, request, r.device == dos::Device::Con ? "-" : "/dev/null");
        }
        auto place = host::placeOf(r);
        if (!place) {
            wgetSays(*request.output + (errno == EINVAL ? " is a folder" : " cannot be written"));
            return 3;
        }
        // A folder, a read-only file or a pipe in the name's place is refused before the fetch.
        switch (host::writeTarget(*place)) {
            case host::WriteTarget::Folder:
                wgetSays(*request.output + " is a folder");
                return 3;
            case host::WriteTarget::ReadOnly:
                wgetSays(*request.output + " is read-only (Access denied)");
                return 3;
            case host::WriteTarget::Device:
            case host::WriteTarget::Other:
                wgetSays(*request.output + " is a pipe or device, not a file; it was left alone");
                return 3;
            case host::WriteTarget::New:
            case host::WriteTarget::File:
                break;
        }
        folder = std::move(place->folder);
        name = place->name;
        wgetArgs.push_back("-O");
        wgetArgs.push_back(name[0] == '-' ? "./" + name : name);
    } else {
        folder = adapter::currentFolder();
        if (!folder) {
            wgetSays("the current folder cannot be used (" + std::string(std::strerror(errno)) +
                     ")");
            return 3;
        }
    }
    wgetArgs.insert(wgetArgs.end(), request.urls.begin(), request.urls.end());

    adapter::WorkFolder work(folder.get());
    if (!work.ok()) {
        wgetSays("cannot store here: " + work.error());
        return 3;
    }
    const adapter::Ended ended =
        adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, wgetArgs, work.fd(), {}, watched(true));
    if (ended.signal != 0) {
        return ended.status;
    }
    std::vector<std::string> stored;
    if (request.output) {
        stored.push_back(name);
    } else if (ended.status == 0) {
        for (std::string& n : host::listNames(work.fd())) {
            if (n != ".listing") {
                stored.push_back(std::move(n));
            }
        }
        std::sort(stored.begin(), stored.end());
    }
    bool overLimit = false;
    for (const std::string& n : host::listNames(work.fd())) {
        struct stat st {};
        if (::fstatat(work.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            static_cast<std::uint64_t>(st.st_size) > dos::activeSettings().datSizeLimit) {
            overLimit = true;
        }
    }
    if (cutOff(ended, overLimit)) {
        return ended.deadline ? 4 : 3;
    }
    int status = ended.status;
    if (status != 0) {
        wgetSays("the fetch failed: " + failureOf(status));
    }
    for (const std::string& n : stored) {
        auto made = host::placeIn(work.fd(), n);
        struct stat st {};
        if (!made || !host::statEntry(*made, st) || !S_ISREG(st.st_mode)) {
            continue;
        }
        const std::string error = adapter::placeFile(*made, folder.get(), n);
        if (!error.empty()) {
            wgetSays(error);
            status = 3;
        }
    }
    return status;
}

void wgetRefused() {
    gLog.add("wget: the settings cannot be used");
}

// The work folder has gone with run(). A hang-up or SIGTERM ends the session: nothing new is
// left. Ctrl-C leaves the log, so the program can say why nothing came.
void wgetEnds(int signal) {
    if (signal == SIGINT || signal == SIGQUIT) {
        gLog.add("wget: stopped by Ctrl-C");
    }
    if (signal == 0 || signal == SIGINT || signal == SIGQUIT) {
        writeLog();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const adapter::Program wget{
        .settingsName = "wget",
        .usage =
            "usage: WGET [-options] URL...\r\n"
            "  -O NAME store into NAME (- for the screen)   -nv less output   -q none\r\n"
            "  -t N tries   -T N timeout in seconds   --passive-ftp   --progress=TYPE\r\n",
        .refused = 2,
        .failed = 1,
        .say = wgetSays,
        .badSettings = wgetRefused,
        .atEnd = wgetEnds};
    return adapter::runMain(wget, argc, argv, wgetadapter::parseWgetArguments, run);
}
