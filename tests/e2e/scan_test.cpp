// The scanning screens with the real command interpreter and the real program: the scan path
// reaching the scanner as one argument, and a scan of a small drive in a real terminal, through
// to the report in the log viewer.
#include <gtest/gtest.h>

#include <fstream>

#include "dos/settings.h"
#include "platform/pty_runner.h"
#include "process.h"
#include "scan/scan.h"
#include "scripted_commands.h"

namespace zentis {
namespace {

using testing::ProcessOptions;
using testing::runProcess;
using testing::TempFolder;

// A working folder made by make-folder inside a temporary folder that is drive C:.
struct WorkingFolder {
    TempFolder root;
    std::filesystem::path dir = root.path() / "ZENTIS";

    WorkingFolder() {
        ProcessOptions options;
        options.env["ZENTIS_BIN"] = testing::binDir().string();
        const auto r = runProcess(
            {"/bin/bash", (testing::sourceDir() / "scripts/make-folder").string(), dir.string()},
            options);
        if (r.status != 0) {
            throw std::runtime_error("make-folder failed: " + r.err);
        }
        std::ofstream(dir / "ZENTIS.INI") << "DRIVE_C=..\nDOS_VERSION=4.10.2222\n";
    }
};

std::string hex(std::string_view bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The scan run hands the line to COMMAND.COM in a pseudo-terminal; a stand-in scanner prints its
// arguments in hexadecimal. The typed path arrives as one argument, byte for byte, and nothing
// in it is obeyed by the interpreter.
TEST(ScanRunWithInterpreter, PathReachesTheScannerAsOneArgument) {
    const std::string paths[] = {
        "C:\\A B >OUT.TXT | ECHO %PATH% ;,=",
        "",
        "c:\\\"quoted\" %1 <IN.TXT >>OUT.TXT",
        "C:\\  two  spaces\t",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        WorkingFolder folder;
        std::filesystem::copy_file(testing::binDir() / "argprint", folder.dir / "SCANPM.EXE",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::current_path(folder.dir);
        setenv("ZENTIS_HOME", folder.dir.c_str(), 1);
        unsetenv("COMSPEC");
        const dos::Settings settings = dos::loadSettings();
        dos::useSettings(settings);

        HeadlessBackend backend;
        Console console(backend);
        PtyCommands commands(console);
        App app{console, commands, settings};
        setDefaultOptions(app.state);
        app.state.scanPath = path;
        // No key is queued: the run ends waiting at the prompt.
        EXPECT_THROW(runScan(app), ScriptExhausted);

        std::vector<std::string> rows;
        for (int row = 3; row <= 24; ++row) {
            const std::string text = console.screen().rowText(row);
            rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
        }
        const auto vid = std::find(rows.begin(), rows.end(), hex("/VID"));
        ASSERT_NE(vid, rows.end());
        ASSERT_GE(vid - rows.begin(), 2);
        EXPECT_EQ(*(vid - 1), hex(path));
        EXPECT_EQ(*(vid + 1), hex("/REPORT=SCANPM.LOG"));
        EXPECT_EQ(*(vid + 2), hex("/SUB"));
        EXPECT_EQ(*(vid + 3), "             Press V to (V)iew log file or M for (M)ain menu");
        EXPECT_FALSE(std::filesystem::exists(folder.dir / "OUT.TXT"));
        unsetenv("ZENTIS_HOME");
    }
}

}  // namespace
}  // namespace zentis
