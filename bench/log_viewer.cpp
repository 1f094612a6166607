// How the log viewer copes with a huge report. The viewer keeps no index: it counts the lines on
// opening and reads the file from its start for every page. This measures, on a generated report
// (1 GB unless a size in MB is given), the count at opening and a page draw at the last page
// against `wc -l` on the same file (cached, best of five runs each), and the peak memory of a
// fresh process that opens the viewer and draws the last page, for the report, for a file that
// is one single line, and for a tiny file. Targets: count <= 1.5 x wc -l, last page <= 2 x wc -l,
// peak memory < 16 MB whatever the file.
//   log_viewer [SIZE_MB] [FOLDER]        (the files are made in FOLDER, default /tmp, and removed)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "dos/settings.h"
#include "scan/scan.h"
#include "tests/support/headless_backend.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A report as a scanner writes it: one line per file scanned, now and then a finding.
void writeReport(const fs::path& file, std::uint64_t bytes, bool lineEnds) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        std::perror(file.c_str());
        std::exit(1);
    }
    std::string chunk;
    std::uint64_t written = 0;
    std::uint64_t n = 0;
    char line[160];
    while (written < bytes) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            ++n;
            const int len =
                lineEnds ? std::snprintf(
                               line, sizeof line, "C:\\DATA\\FOLDER%03llu\\FILE%07llu.%s  %s\r\n",
                               static_cast<unsigned long long>(n % 997),
                               static_cast<unsigned long long>(n), n % 3 == 0 ? "EXE" : "DOC",
                               n % 5000 == 0 ? "Found: Eicar-Test-Signature" : "OK")
                         : std::snprintf(line, sizeof line, "no line end %llu ",
                                         static_cast<unsigned long long>(n));
            chunk.append(line, static_cast<size_t>(len));
        }
        const size_t take =
            static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), bytes - written));
        if (std::fwrite(chunk.data(), 1, take, out) != take) {
            std::perror("write");
            std::exit(1);
        }
        written += take;
    }
    std::fclose(out);
}

// Wall time of a command, in seconds.
double runTimed(const std::vector<std::string>& args, rusage* usage = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (usage != nullptr) {
        *usage = ru;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return seconds;
}

template <typename F>
double bestOfFive(F&& f) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Makes `folder` the current folder and drive C:, as the viewer finds SCANPM.LOG there.
void useFolder(const fs::path& folder) {
    fs::current_path(folder);
    dos::Settings settings;
    settings.drives['C' - 'A'] = folder;
    dos::useSettings(settings);
}

// The viewer's work in a process of its own, so its peak memory can be read: open (count) and
// draw the last page.
int measureChild(const char* folder) {
    useFolder(folder);
    zentis::HeadlessBackend backend;
    zentis::Console console(backend);
    const std::uint64_t lines = zentis::countLogLines();
    zentis::drawLogPage(console, lines > 23 ? lines - 23 : 0);
    return 0;
}

long peakKilobytes(const std::string& self, const fs::path& folder) {
    rusage ru{};
    runTimed({self, "--measure", folder.string()}, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--measure") == 0) {
        return measureChild(argv[2]);
    }
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const fs::path base = argc > 2 ? argv[2] : "/tmp";
    std::string pattern = (base / "zentis-viewer-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path big = dir / "big", oneLine = dir / "line", tiny = dir / "tiny";
    fs::create_directories(big);
    fs::create_directories(oneLine);
    fs::create_directories(tiny);
    const std::string self = fs::canonical("/proc/self/exe").string();

    std::printf("generating a %llu MB report in %s\n", static_cast<unsigned long long>(megabytes),
                dir.c_str());
    writeReport(big / "SCANPM.LOG", megabytes << 20, true);
    writeReport(oneLine / "SCANPM.LOG", (megabytes << 20) / 4, false);
    writeReport(tiny / "SCANPM.LOG", 200, true);

    const std::string report = (big / "SCANPM.LOG").string();
    runTimed({"wc", "-l", report});  // into the page cache
    const double wc = bestOfFive([&] { runTimed({"wc", "-l", report}); });

    useFolder(big);
    std::uint64_t lines = 0;
    const double count = bestOfFive([&] { lines = zentis::countLogLines(); });
    zentis::HeadlessBackend backend;
    zentis::Console console(backend);
    const std::uint64_t last = lines > 23 ? lines - 23 : 0;
    const double page = bestOfFive([&] { zentis::drawLogPage(console, last); });
    const std::string lastRow = console.screen().rowText(23);
    fs::current_path(base);

    const long peakBig = peakKilobytes(self, big);
    const long peakLine = peakKilobytes(self, oneLine);
    const long peakTiny = peakKilobytes(self, tiny);

    std::printf("lines: %llu; last line shown: %.40s\n", static_cast<unsigned long long>(lines),
                lastRow.c_str());
    std::printf("wc -l:              %8.3f s\n", wc);
    std::printf("count at opening:   %8.3f s   ratio %.2f (target <= 1.5)\n", count, count / wc);
    std::printf("last page draw:     %8.3f s   ratio %.2f (target <= 2)\n", page, page / wc);
    std::printf("peak memory, %llu MB report:        %6.1f MB\n",
                static_cast<unsigned long long>(megabytes), static_cast<double>(peakBig) / 1024);
    std::printf("peak memory, %llu MB single line:   %6.1f MB\n",
                static_cast<unsigned long long>(megabytes / 4),
                static_cast<double>(peakLine) / 1024);
    std::printf("peak memory, 200-byte report:    %6.1f MB   (target < 16 MB)\n",
                static_cast<double>(peakTiny) / 1024);

    std::error_code ec;
    fs::remove_all(dir, ec);
    const bool met =
        count <= 1.5 * wc && page <= 2 * wc && std::max({peakBig, peakLine, peakTiny}) < 16 * 1024;
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 1;
}
