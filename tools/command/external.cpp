// Finding and starting programs. A program is looked for in the current folder, then in the DOS
// folders of PATH (host paths in PATH are passed over, so Linux commands stay out of reach), as
// NAME.COM, NAME.EXE, NAME.BAT. A Linux executable is started with fork and execv, never through a
// shell; a .BAT file is run by this interpreter.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "dos/names.h"
#include "dos/settings.h"
#include "tools/command/internal_commands.h"

namespace command {

namespace fs = std::filesystem;

namespace {

enum class Kind { Program, Batch, Other };

Kind kindOf(const fs::path& p) {
    if (sameName(p.extension().string(), ".BAT")) {
        return Kind::Batch;
    }
    char head[4] = {};
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? ::read(fd, head, sizeof head) : -1;
    if (fd >= 0) {
        ::close(fd);
    }
    if ((n == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
        (n >= 2 && head[0] == '#' && head[1] == '!')) {
        return Kind::Program;
    }
    return Kind::Other;
}

// Looks for the program in one DOS folder ("" for the current folder).
std::optional<fs::path> findIn(const std::string& folder, const std::string& name) {
    std::vector<std::string> candidates;
    if (name.find('.') != std::string::npos) {
        candidates.push_back(name);
    } else {
        for (const char* ext : {".COM", ".EXE", ".BAT"}) {
            candidates.push_back(name + ext);
        }
    }
    std::error_code ec;
    for (const auto& c : candidates) {
        std::string dosName = folder.empty() ? c : folder + "\\" + c;
        dos::Resolved r = dos::resolve(dosName);
        if (r.status == dos::Lookup::Found && fs::is_regular_file(r.path, ec)) {
            return r.path;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> findProgram(const std::string& word) {
    size_t sep = word.find_last_of("\\/:");
    if (sep != std::string::npos) {
        return findIn(word.substr(0, sep + 1), word.substr(sep + 1));
    }
    if (auto here = findIn("", word)) {
        return here;
    }
    const char* path = std::getenv("PATH");
    std::string_view entries = path != nullptr ? path : "";
    while (!entries.empty()) {
        size_t semi = entries.find(';');
        std::string entry(entries.substr(0, semi));
        entries = semi == std::string_view::npos ? std::string_view{} : entries.substr(semi + 1);
        size_t b = entry.find_first_not_of(' ');
        entry = b == std::string::npos ? std::string() : entry.substr(b);
        while (!entry.empty() && entry.back() == ' ') {
            entry.pop_back();
        }
        if (entry.empty() || entry[0] == '/') {
            continue;
        }
        dos::DosPathParts parts = dos::splitDosPath(entry);
        if (parts.drive != 0 &&
            !dos::activeSettings().drives[static_cast<size_t>(parts.drive - 'A')]) {
            continue;
        }
        if (auto found = findIn(entry, word)) {
            return found;
        }
    }
    return std::nullopt;
}

int start(const fs::path& program, const Command& cmd) {
    std::vector<std::string> args{cmd.word};
    args.insert(args.end(), cmd.args.begin(), cmd.args.end());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        printLine("Insufficient memory");
        return 1;
    }
    if (pid == 0) {
        // The program gets Ctrl-C as it would at a DOS prompt, whatever this process inherited.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGQUIT, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        ::execv(program.c_str(), argv.data());
        static const char kMessage[] = "Bad command or file name\r\n";
        [[maybe_unused]] ssize_t n = ::write(1, kMessage, sizeof kMessage - 1);
        ::_exit(1);
    }
    // While the program runs, Ctrl-C is the program's alone, as under DOS: the interpreter waits
    // until the program has finished (the scanner still writes its report when stopped).
    struct sigaction ignore {
    }, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    int st = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    if (waited < 0) {
        return 1;
    }
    if (WIFEXITED(st)) {
        return WEXITSTATUS(st);
    }
    return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 1;
}

}  // namespace

int runExternal(Interpreter& in, const Command& cmd) {
    if (reportBadDrive(cmd.word)) {
        return 1;
    }
    std::optional<fs::path> program = findProgram(cmd.word);
    if (!program) {
        printLine("Bad command or file name");
        return 1;
    }
    switch (kindOf(*program)) {
        case Kind::Program:
            return start(*program, cmd);
        case Kind::Batch: {
            std::vector<std::string> params{cmd.word};
            for (auto& p : splitRawWords(cmd.rest)) {
                params.push_back(std::move(p));
            }
            return in.runBatch(*program, std::move(params));
        }
        case Kind::Other:
            break;
    }
    printLine("Bad command or file name");
    return 1;
}

}  // namespace command
