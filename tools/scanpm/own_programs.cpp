// The scanner's own programs (see own_programs.h).
#include "tools/scanpm/own_programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>

#include "dos/names.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/proc_stat.h"
#include "tools/scanpm/command_line.h"
#include "tools/scanpm/file_scanner.h"

namespace scanpm {

namespace {

// The parent of process `pid` as /proc tells it; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
    // An unreadable stat gives 0, which ends the climb in ofThisProcess, since its loop runs only
    // while pid is above 0.
    const auto st = dos::host::procStat(pid);
    return st ? st->parent : 0;
}

// A program name: NAME.EXE or NAME.COM in any letter case.
bool isProgramName(std::string_view name) {
    // The last dot counts, so A.B.EXE has the extension ".EXE", its dot included. A name that is
    // nothing but ".EXE" has its dot at 0 and is refused.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view ext = name.substr(dot);
    return dos::sameName(ext, ".EXE") || dos::sameName(ext, ".COM");
}

}  // namespace

OwnPrograms OwnPrograms::ofThisProcess() {
    OwnPrograms own;
    struct stat st {};
    // The running programs: this one and each above it, as far as the chain can be read.
    pid_t pid = ::getpid();
    // The climb reads live processes one by one, so the limit of 64 steps ends it whatever /proc
    // answers. Process 1 is added too before the loop stops.
    for (int depth = 0; depth < 64 && pid > 0; ++depth) {
        char exe[64];
        std::snprintf(exe, sizeof exe, "/proc/%d/exe", static_cast<int>(pid));
        // stat follows the exe link to the program file itself, which gives the device and inode
        // that holds() compares. A process whose link cannot be followed is skipped, and the climb
        // goes on to its parent.
        if (::stat(exe, &st) == 0) {
            own.add(st.st_dev, st.st_ino);
        }
        if (pid == 1) {
            break;
        }
        pid = parentOf(pid);
    }
    // The programs of the scanner's own folder, the working folder.
    char self[4096];
    // readlink writes no closing zero, so the length n alone says where the path ends.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string folder(self, static_cast<size_t>(n));
        // Cuts after the last slash: /opt/dos/SCANPM.EXE becomes /opt/dos/, and a program in the
        // root folder leaves "/".
        folder.erase(folder.rfind('/') + 1);
        const dos::host::Fd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (held) {
            for (const std::string& name : programNames(held.get())) {
                // Looked up again through the held folder, so a program removed since the listing
                // is left out. The scanner itself may come up a second time here, which the set of
                // ids absorbs.
                if (::fstatat(held.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    own.add(st.st_dev, st.st_ino);
                }
            }
        }
    }
    return own;
}

std::vector<std::string> programNames(int folder) {
    std::vector<std::string> names;
    for (std::string& name : dos::host::listNames(folder)) {
        struct stat st {};
        // The cheap name test goes first, so other names cost no fstatat. Links are not followed:
        // a link or a folder named X.EXE is no regular file and is left out.
        if (isProgramName(name) && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            names.push_back(std::move(name));
        }
    }
    // Sorted by byte value, so the order does not hang on how the folder lists its names; the
    // findings of flaggedPrograms come in this order too.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::pair<std::string, std::string>> flaggedPrograms(const Engine& engine, int folder) {
    Options o;
    o.unzip = true;
    LocalScanner scanner(engine, o);
    const std::atomic<bool> stop{false};
    std::vector<std::pair<std::string, std::string>> flagged;
    for (const std::string& name : programNames(folder)) {
        // The name may stand for something else by now: O_NOFOLLOW refuses a link, and O_NONBLOCK
        // keeps the open from waiting on a pipe. The fstat below then judges the opened file, not
        // the name.
        const dos::host::Fd fd(
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        const Verdict v = scanner.scan(fd.get(), st, dos::upper(name), stop);
        // The detail is kept as the signature's name, by which ownProgramsRefusal groups the
        // programs.
        if (v.kind == Verdict::Kind::Infected) {
            flagged.emplace_back(dos::upper(name), v.detail);
        }
    }
    return flagged;
}

std::optional<std::vector<std::string>> ownProgramsRefusal(const Engine& engine, int folder) {
    const std::vector<std::pair<std::string, std::string>> flagged =
        flaggedPrograms(engine, folder);
    if (flagged.empty()) {
        return std::nullopt;
    }
    // Each signature once, with the programs it finds: the scanner, the interpreter and the
    // program first.
    const auto rank = [](const std::string& name) {
        static const char* const kFirst[] = {"ZENTIS.EXE", "COMMAND.COM", "SCANPM.EXE"};
        for (int i = 0; i < 3; ++i) {
            if (name == kFirst[i]) {
                return i;
            }
        }
        return 3;
    };
    // A vector keeps the signatures in the order they were first met. A.COM with X, B.EXE with Y
    // and C.EXE with X give X: A.COM, C.EXE, then Y: B.EXE.
    std::vector<std::pair<std::string, std::vector<std::string>>> bySignature;
    for (const auto& found : flagged) {
        auto at = std::find_if(bySignature.begin(), bySignature.end(),
                               [&](const auto& s) { return s.first == found.second; });
        if (at == bySignature.end()) {
            bySignature.push_back({found.second, {}});
            // push_back may move the elements, so the iterator is taken anew.
            at = bySignature.end() - 1;
        }
        at->second.push_back(found.first);
    }
    std::vector<std::string> lines = {"It takes the programs of the working folder for viruses:"};
    for (auto& [signature, names] : bySignature) {
        // Stable, so programs of equal rank stay sorted by name: A.EXE, COMMAND.COM, SCANPM.EXE
        // becomes COMMAND.COM, SCANPM.EXE, A.EXE.
        std::stable_sort(
            names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
        std::string line = signature + " finds";
        for (size_t i = 0; i < names.size(); ++i) {
            line += (i == 0 ? " " : ", ") + names[i];
        }
        lines.push_back(line + ".");
    }
    return lines;
}

}  // namespace scanpm
