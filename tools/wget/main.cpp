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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos/names.h"
#include "dos/settings.h"
#include "host/entries.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "host/replace.h"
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

void toScreen(std::string_view bytes) {
    if (::write(2, bytes.data(), bytes.size()) < 0) {
        // The screen is gone (a hang-up); the lines are still kept.
    }
}

// What the screen shows while the fetch waits: one line below what wget printed, naming the
// server, the try, the seconds left before this try gives up and that Ctrl-C cancels; rewritten
// in place every second while wget is silent, and left as soon as wget speaks again.
class Progress {
  public:
    using Clock = std::chrono::steady_clock;

    void begin(std::string server, unsigned attempt, unsigned tries, unsigned stallSeconds,
               Clock::time_point deadline) {
        server_ = std::move(server);
        attempt_ = attempt;
        tries_ = tries;
        stall_ = stallSeconds;
        deadline_ = deadline;
        heardAt_ = Clock::now();
        gLog.add("wget: connecting to " + server_ + ", try " + std::to_string(attempt_) + " of " +
                 std::to_string(tries_));
        show();
    }
    // wget has spoken: its words start on a line of their own.
    void heard(std::string_view bytes) {
        if (open_) {
            toScreen("\r\n");
            open_ = false;
        }
        if (!bytes.empty()) {
            lineEnded_ = bytes.back() == '\n';
        }
        heardAt_ = Clock::now();
    }
    void tick() {
        // After a silent second the line comes back below what wget said last.
        if (open_ || (!server_.empty() && Clock::now() - heardAt_ >= std::chrono::seconds(1))) {
            show();
        }
    }
    void end() {
        if (open_) {
            toScreen("\r\n");
            open_ = false;
        }
        server_.clear();
    }

  private:
    void show() {
        const auto now = Clock::now();
        const long long silent =
            std::chrono::duration_cast<std::chrono::seconds>(now - heardAt_).count();
        const long long toDeadline =
            std::chrono::duration_cast<std::chrono::seconds>(deadline_ - now).count();
        const long long left =
            std::max(0LL, std::min(static_cast<long long>(stall_) - silent, toDeadline));
        std::string text = "wget: connecting to " + server_ + ", try " + std::to_string(attempt_) +
                           " of " + std::to_string(tries_) + ", " + std::to_string(left) +
                           " s left (Ctrl-C cancels)";
        text = text.substr(0, 79);
        const std::size_t shown = text.size();
        if (shown < width_) {
            text.append(width_ - shown, ' ');
        }
        width_ = shown;
        if (!open_ && !lineEnded_) {
            toScreen("\r\n");
        }
        toScreen((open_ ? "\r" : "") + text);
        if (!open_) {
            lineEnded_ = true;
        }
        open_ = true;
    }

    std::string server_;
    unsigned attempt_ = 0;
    unsigned tries_ = 0;
    unsigned stall_ = 0;
    Clock::time_point deadline_;
    Clock::time_point heardAt_;
    std::size_t width_ = 0;
    bool open_ = false;      // the line is the last thing on the screen
    bool lineEnded_ = true;  // what wget printed last ended its line
};

Progress gProgress;

// wget's messages: on the screen as they come, and kept.
void relay(std::string_view bytes) {
    gLog.feed(bytes);
    gProgress.heard(bytes);
    toScreen(bytes);
}

// The server an address names, as HOST:PORT (the scheme's port when it names none).
std::string serverOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::string name = scheme == std::string::npos ? url.substr(0, 0) : url.substr(0, scheme);
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    rest = rest.substr(rest.rfind('@') == std::string::npos ? 0 : rest.rfind('@') + 1);
    const std::size_t close = rest.rfind(']');
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        return host::shortName(rest, 60);
    }
    const std::string port = name == "https" ? "443" : name == "http" ? "80" : "21";
    return host::shortName(rest, 60) + ":" + port;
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

// How many times a fetch is tried: the user's own -t, else FTP_TRIES; each try is one run of
// wget, so the screen can say which it is.
unsigned triesOf(const wgetadapter::WgetRequest& request) {
    unsigned tries = dos::activeSettings().ftpTries;
    for (const std::string& o : request.options) {
        if (o.starts_with("--tries=")) {
            const std::string n = o.substr(8);
            tries =
                n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos
                    ? 9
                    : static_cast<unsigned>(std::stoul(n));
            tries = tries == 0 || tries > 9 ? 9 : tries;
        }
    }
    return tries;
}

// The stall limit of each try: the user's own -T, else FTP_TIMEOUT.
unsigned stallOf(const wgetadapter::WgetRequest& request) {
    unsigned seconds = dos::activeSettings().ftpTimeout;
    for (const std::string& o : request.options) {
        if (o.starts_with("--timeout=")) {
            const std::string n = o.substr(10);
            if (!n.empty() && n.size() < 6 &&
                n.find_first_not_of("0123456789") == std::string::npos) {
                seconds = static_cast<unsigned>(std::stoul(n));
            }
        }
    }
    return seconds;
}

// The bounds every fetch runs under; the user's own -T comes after and wins. Each run of wget is
// one try (triesOf).
std::vector<std::string> boundedOptions(const wgetadapter::WgetRequest& request) {
    const dos::Settings& s = dos::activeSettings();
    std::vector<std::string> args = {"--timeout=" + std::to_string(s.ftpTimeout)};
    // wget's messages come through a pipe; its bar still shows on the screen.
    const bool quiet =
        std::any_of(request.options.begin(), request.options.end(), [](const std::string& o) {
            return o.starts_with("--progress=") || o == "-q" || o == "--quiet" || o == "-nv" ||
                   o == "--no-verbose";
        });
    if (!quiet) {
        args.push_back("--progress=bar:force:noscroll");
    }
    for (const std::string& o : request.options) {
        if (!o.starts_with("--tries=")) {
            args.push_back(o);
        }
    }
    args.push_back("--tries=1");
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

// Runs wget up to triesOf(request) times in `folder`, again only while the network failed (no
// answer, a stall), with the screen saying what it does; the whole of it within FTP_DEADLINE.
// `beforeTry` readies the folder for another try.
adapter::Ended runTries(const std::vector<std::string>& wgetArgs,
                        const wgetadapter::WgetRequest& request, int folder, bool stored,
                        const std::function<void()>& beforeTry) {
    const dos::Settings& s = dos::activeSettings();
    const unsigned tries = triesOf(request);
    const auto deadline = Progress::Clock::now() + std::chrono::seconds(s.ftpDeadline);
    const std::string server =
        request.urls.empty() ? std::string("the server") : serverOf(request.urls.front());
    adapter::Ended ended;
    for (unsigned attempt = 1; attempt <= tries; ++attempt) {
        const long long left =
            std::chrono::duration_cast<std::chrono::seconds>(deadline - Progress::Clock::now())
                .count();
        adapter::Watch w = watched(stored);
        w.deadlineSeconds = static_cast<unsigned>(std::max(1LL, left));
        w.tick = [] { gProgress.tick(); };
        if (attempt > 1) {
            beforeTry();
        }
        gProgress.begin(server, attempt, tries, stallOf(request), deadline);
        ended = adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, wgetArgs, folder, {}, w);
        gProgress.end();
        if (ended.signal != 0 || ended.deadline || ended.status != 4 || left <= 1) {
            break;
        }
    }
    return ended;
}

// Runs wget where its output needs no folder of its own (the screen, NUL).
int runUnstored(std::vector<std::string> wgetArgs, const wgetadapter::WgetRequest& request,
                const char* output) {
    wgetArgs.push_back("-O");
    wgetArgs.push_back(output);
    wgetArgs.insert(wgetArgs.end(), request.urls.begin(), request.urls.end());
    const Fd here = adapter::currentFolder();
    const adapter::Ended ended = runTries(wgetArgs, request, here.get(), false, [] {});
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

// The folder the result goes into, held from here on, and the name it gets there (empty: the
// names wget gives), with wget told of it. A status when the run ends here: a name that cannot
// be written, or CON and NUL, which store nothing.
std::optional<int> destinationOf(const wgetadapter::WgetRequest& request,
                                 std::vector<std::string>& wgetArgs, Fd& folder,
                                 std::string& name) {
    if (!request.output) {
        folder = adapter::currentFolder();
        if (!folder) {
            wgetSays("the current folder cannot be used (" + std::string(std::strerror(errno)) +
                     ")");
            return 3;
        }
        return std::nullopt;
    }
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
    return std::nullopt;
}

// The files of the work folder that are put in place: the one `named` (-O), or, when wget chose
// the names, all it fetched in a run that worked.
std::vector<std::string> storedNames(int work, const std::optional<std::string>& named,
                                     int status) {
    std::vector<std::string> stored;
    if (named) {
        stored.push_back(*named);
    } else if (status == 0) {
        for (std::string& n : host::listNames(work)) {
            if (n != ".listing") {
                stored.push_back(std::move(n));
            }
        }
        std::sort(stored.begin(), stored.end());
    }
    return stored;
}

// True when a file of the work folder grew past DAT_SIZE_LIMIT.
bool anyOverLimit(int work) {
    for (const std::string& n : host::listNames(work)) {
        struct stat st {};
        if (::fstatat(work, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            static_cast<std::uint64_t>(st.st_size) > dos::activeSettings().datSizeLimit) {
            return true;
        }
    }
    return false;
}

int run(const wgetadapter::WgetRequest& request) {
    std::vector<std::string> wgetArgs = boundedOptions(request);
    if (request.output && *request.output == "-") {
        return runUnstored(wgetArgs, request, "-");
    }
    Fd folder;
    std::string name;
    if (const auto ended = destinationOf(request, wgetArgs, folder, name)) {
        return *ended;
    }
    wgetArgs.insert(wgetArgs.end(), request.urls.begin(), request.urls.end());

    adapter::WorkFolder work(folder.get());
    if (!work.ok()) {
        wgetSays("cannot store here: " + work.error());
        return 3;
    }
    // A try that failed leaves nothing for the next: wget would store beside it (NAME.1).
    const adapter::Ended ended = runTries(wgetArgs, request, work.fd(), true, [&] {
        for (const std::string& n : host::listNames(work.fd())) {
            ::unlinkat(work.fd(), n.c_str(), 0);
        }
    });
    if (ended.signal != 0) {
        return ended.status;
    }
    const std::vector<std::string> stored = storedNames(
        work.fd(), request.output ? std::optional<std::string>(name) : std::nullopt, ended.status);
    if (cutOff(ended, anyOverLimit(work.fd()))) {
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
