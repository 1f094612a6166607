// CARVE on an archive of the rescue set's largest size (three full pieces of 1400K): the time to
// cut it and to join it back, checksums included, against the system's split and cat, which do
// the same cut and join without headers or checks. Prints milliseconds per run and MB/s.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "dos/settings.h"
#include "tools/carve/carve.h"

namespace {

namespace fs = std::filesystem;

template <typename F>
double millisecondsPerRun(int runs, F f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        f();
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count() / runs;
}

void report(const char* what, double ms, double megabytes) {
    std::printf("%-34s %8.2f ms   %8.1f MB/s\n", what, ms, megabytes / (ms / 1000));
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "carve-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path dir = pattern;
    fs::current_path(dir);
    dos::Settings settings;
    settings.drives[2] = dir;
    dos::useSettings(settings);

    const std::size_t size = 3 * (1400 * 1024 - carve::kHeaderSize);
    std::mt19937 gen(1);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(gen());
    }
    std::ofstream(dir / "AV.ZIP", std::ios::binary) << bytes;
    const double mb = static_cast<double>(size) / (1024 * 1024);
    const int runs = 20;
    std::ostringstream sink;

    report("CARVE /S AV.ZIP 1400K",
           millisecondsPerRun(runs,
                              [&] {
                                  carve::run({"/S", "AV.ZIP", "1400K"}, sink);
                              }),
           mb);
    report("CARVE /J AV.ZIP",
           millisecondsPerRun(runs,
                              [&] {
                                  carve::run({"/J", "AV.ZIP"}, sink);
                              }),
           mb);
    report("split -b 1433568 (no checks)",
           millisecondsPerRun(
               runs, [] { return std::system("split -b 1433568 AV.ZIP part. >/dev/null"); }),
           mb);
    report("cat part.* (no checks)",
           millisecondsPerRun(runs, [] { return std::system("cat part.* > JOINED.ZIP"); }), mb);
    std::ifstream joined(dir / "AV.ZIP", std::ios::binary);
    std::ostringstream back;
    back << joined.rdbuf();
    std::printf("joined file identical: %s\n", back.str() == bytes ? "yes" : "NO");
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
