// COMMAND.COM of a working folder: COMMAND /C line runs one line; without /C, lines are read from
// standard input after a prompt until EXIT or the end of the input.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "dos/names.h"
#include "dos/screen_text.h"
#include "dos/settings.h"
#include "host/drives.h"
#include "host/lookup.h"
#include "tools/command/interpreter.h"
#include "tools/command/keyboard.h"
#include "tools/command/messages.h"
#include "tools/command/output.h"

namespace {

int run(int argc, char** argv) {
    try {
        // Started from a Linux shell the settings are read here, once; every program this
        // interpreter starts gets them frozen, as it got them itself from the program.
        dos::Settings settings = dos::loadSettings();
        dos::useSettings(settings);
        dos::handDownSettings(settings);
    } catch (const dos::SettingsError& e) {
        // The message quotes the setting's value, which may hold any byte: no control code of
        // it reaches the terminal.
        std::fprintf(stderr, "%s\n", dos::printable(e.what()).c_str());
        return 1;
    }
    command::Interpreter interpreter;
    // A current folder outside every drive would let names reach past what the drives hold.
    if (dos::resolve(".").drive == 0) {
        command::printScreen(command::msg::kNoDriveForFolder);
        return 1;
    }
    if (argc >= 2 && (argv[1][0] == '/') && (argv[1][1] == 'C' || argv[1][1] == 'c')) {
        std::string line = argv[1] + 2;  // DOS also takes /Ctext with no space
        for (int i = 2; i < argc; ++i) {
            if (!line.empty()) {
                line += ' ';
            }
            line += argv[i];
        }
        interpreter.runLine(line);
        return interpreter.lastResult;
    }
    return interpreter.runInteractive();
}

}  // namespace

int main(int argc, char** argv) {
    // Ctrl-C stops the running command; the interpreter goes on as DOS does.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    command::catchCtrlC();
    // The interpreter's drives: the current drive, each drive's current folder, and what a line
    // holds while it runs.
    dos::host::Drives drives;
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        command::printLine(std::string(command::msg::kGeneralFailure) + " (" +
                           dos::printable(e.what()) + ")");
    } catch (...) {
        command::printLine(command::msg::kGeneralFailure);
    }
    return 1;
}
