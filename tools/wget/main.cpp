// WGET.EXE: WGET [-options] URL... - fetches into the current folder, or into the DOS file that
// -O names.
//
// The system's wget stores into a work folder of this run beside the destination, and what it
// stored is then renamed into place: a file of the same name whatever its case is replaced (a
// fetched dat-4711.zip replaces DAT-4711.ZIP instead of landing beside it or becoming
// dat-4711.zip.1), a link of that name is replaced itself, never written through, and a fetch
// that fails leaves the old file whole. With -O the file is stored whatever happened, as wget
// does. Its progress goes straight to the screen.
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "dos/names.h"
#include "tools/adapter/adapter.h"
#include "tools/wget/wget_arguments.h"

namespace {

namespace fs = std::filesystem;

void wgetSays(const std::string& text) {
    adapter::say("wget", text);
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
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        wgetSays("the current folder cannot be used (" + ec.message() + ")");
        return 3;
    }
    std::vector<std::string> wgetArgs = request.options;
    if (request.output && *request.output == "-") {
        wgetArgs.push_back("-O");
        wgetArgs.push_back("-");
        wgetArgs.insert(wgetArgs.end(), request.urls.begin(), request.urls.end());
        const adapter::Ended ended = adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, wgetArgs, cwd);
        if (ended.signal != 0) {
            adapter::endBy(ended.signal);
        }
        return ended.status;
    }

    fs::path folder = cwd;
    std::string name;
    if (request.output) {
        const dos::Resolved r = dos::resolve(*request.output);
        if (r.status != dos::Lookup::Found && r.status != dos::Lookup::NotFound) {
            wgetSays(adapter::lookupMessage(r.status, *request.output));
            return 3;
        }
        if (r.isDevice() && (r.device == dos::Device::Con || r.device == dos::Device::Nul)) {
            // CON is the screen, NUL takes everything and keeps nothing.
            wgetArgs.push_back("-O");
            wgetArgs.push_back(r.device == dos::Device::Con ? "-" : "/dev/null");
            wgetArgs.insert(wgetArgs.end(), request.urls.begin(), request.urls.end());
            const adapter::Ended ended = adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, wgetArgs, cwd);
            if (ended.signal != 0) {
                adapter::endBy(ended.signal);
            }
            return ended.status;
        }
        if (r.found() && !r.isFile()) {
            wgetSays(*request.output + (r.isFolder() ? " is a folder" : " cannot be written"));
            return 3;
        }
        folder = r.path.parent_path();
        name = r.path.filename().string();
        wgetArgs.push_back("-O");
        wgetArgs.push_back(name[0] == '-' ? "./" + name : name);
    }
    wgetArgs.insert(wgetArgs.end(), request.urls.begin(), request.urls.end());

    adapter::WorkFolder work(folder);
    if (work.path().empty()) {
        wgetSays("cannot store here: " + work.error());
        return 3;
    }
    const adapter::Ended ended = adapter::runProgram(ZENTIS_SYSTEM_PROGRAM, wgetArgs, work.path());
    if (ended.signal != 0) {
        work.remove();
        adapter::endBy(ended.signal);
    }
    int status = ended.status;
    std::vector<fs::path> stored;
    if (request.output) {
        stored.push_back(work.path() / name);
    } else if (ended.status == 0) {
        for (const auto& entry : fs::directory_iterator(work.path(), ec)) {
            if (entry.path().filename() != ".listing") {
                stored.push_back(entry.path());
            }
        }
    }
    for (const fs::path& p : stored) {
        if (!fs::is_regular_file(fs::symlink_status(p, ec))) {
            continue;
        }
        const std::string error = adapter::placeFile(p, folder, p.filename().string());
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
