// WGET.EXE: WGET [-options] URL... - fetches into the current folder, or into the DOS file that
// -O names.
//
// The system's wget stores into a work folder of this run beside the destination, and what it
// stored is then renamed into place: a file of the same name whatever its case is replaced (a
// fetched dat-4711.zip replaces DAT-4711.ZIP instead of landing beside it or becoming
// dat-4711.zip.1), a link of that name is replaced itself, never written through, and a fetch
// that fails leaves the old file whole. With -O the file is stored whatever happened, as wget
// does. Its progress goes straight to the screen.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/names.h"
#include "tools/adapter/adapter.h"
#include "tools/wget/wget_arguments.h"

namespace {

namespace host = dos::host;
using adapter::Fd;

void wgetSays(const std::string& text) {
    adapter::say("wget", text);
}

// Runs wget where its output needs no folder of its own (the screen, NUL).
int runUnstored(std::vector<std::string> wgetArgs, const wgetadapter::WgetRequest& request,
                const char* output) {
    wgetArgs.push_back("-O");
    wgetArgs.push_back(output);
    wgetArgs.insert(wgetArgs.end(), request.urls.begin(), request.urls.end());
    const Fd here = adapter::currentFolder();
    const adapter::Ended ended = adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, wgetArgs, here.get());
    if (ended.signal != 0) {
        adapter::endBy(ended.signal);
    }
    return ended.status;
}

int run(const std::vector<std::string>& args) {
    const wgetadapter::WgetRequest request = wgetadapter::parseWgetArguments(args);
    if (request.help) {
        std::printf(
            "usage: WGET [-options] URL...\r\n"
            "  -O NAME store into NAME (- for the screen)   -nv less output   -q none\r\n"
            "  -t N tries   -T N timeout in seconds   --passive-ftp   --progress=TYPE\r\n");
        return 0;
    }
    if (!request.error.empty()) {
        wgetSays(request.error);
        return 2;
    }
    if (!adapter::loadSettings("wget")) {
        return 2;
    }
    std::vector<std::string> wgetArgs = request.options;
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
    const adapter::Ended ended = adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, wgetArgs, work.fd());
    if (ended.signal != 0) {
        work.remove();
        adapter::endBy(ended.signal);
    }
    int status = ended.status;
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const std::exception& e) {
        wgetSays(e.what());
        return 1;
    }
}
