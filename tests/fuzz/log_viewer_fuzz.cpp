// The scanner's report as the log viewer reads and draws it: any bytes, any scroll. The viewer
// either shows pages or (for a report without text) takes the recovery route; it never writes
// outside rows 1 to 23 and the offset on row 25, and the two ways of reading lines agree.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/app.h"
#include "dos/settings.h"
#include "dos/text_file.h"
#include "scan/scan.h"
#include "tests/fuzz/scratch_folder.h"
#include "tests/support/headless_backend.h"

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// A folder of its own as the current folder and drive C:, made once per run.

class NoCommands : public zentis::Commands {
  public:
    void runCommand(const zentis::CommandLine&) override {}
    bool fileExists(std::string_view) override { return false; }
    std::optional<std::uint64_t> fileSize(std::string_view) override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    zentis::fuzzing::enterScratchFolder();
    // The first byte is the scroll: that many down keys (up to 63), then up to three up keys.
    const std::uint8_t scroll = data[0];
    const std::string report(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        std::FILE* f = std::fopen("SCANPM.LOG", "wb");
        check(f != nullptr);
        check(std::fwrite(report.data(), 1, report.size(), f) == report.size());
        check(std::fclose(f) == 0);
    }

    // Both line readings count the same lines, and no line's row is wider than the screen.
    std::uint64_t lines = 0;
    {
        dos::TextReader reader("SCANPM.LOG");
        std::string line;
        while (reader.readLine(line, 400)) {
            ++lines;
            check(line.size() <= 400);
            check(zentis::logLineCells(line).size() <= zentis::kCols);
        }
    }
    check(dos::TextReader("SCANPM.LOG").skipLines(UINT64_MAX) == lines);

    zentis::HeadlessBackend backend;
    for (int i = 0; i < (scroll & 63); ++i) {
        backend.pushKey(zentis::keys::kDown);
    }
    for (int i = 0; i < (scroll >> 6); ++i) {
        backend.pushKey(zentis::keys::kUp);
    }
    zentis::Console console(backend);
    NoCommands commands;
    const dos::Settings settings;
    zentis::App app{console, commands, settings};
    bool recovered = false;
    try {
        zentis::showScanLog(app);
    } catch (const zentis::ScriptExhausted&) {
    } catch (const dos::FileError&) {
        recovered = true;
    }
    check(recovered == (lines == 0));
    const zentis::ScreenModel& screen = console.screen();
    check(screen.rowText(24) == std::string(zentis::kCols, ' '));
    const std::string status = screen.rowText(25);
    check(status.substr(0, 42) == "   SCANPM.LOG            Arrow keys scroll");
    check(status.substr(55, 15) == "Esc key to exit");
    return 0;
}
