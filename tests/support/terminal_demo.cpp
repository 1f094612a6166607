// A small program on the real terminal backend, driven by the terminal tests through tmux: it
// shows a fixed screen (a box, coloured texts, a row-25 line), then shows the bytes of every key
// pressed on row 8 until 'q' ends it normally.
//
//   terminal_demo [--pid-file PATH] [--hook-file PATH] [--command LINE]
//
// --pid-file writes the process id (so a test can signal it); --hook-file makes the signal hook
// write "hook" to that file, showing the hook ran before the program died. With --command, 'r'
// runs LINE through the command runner (COMSPEC names the interpreter) from row 12 on and then
// shows "Command ended" on row 9.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pty_runner.h"
#include "platform/terminal_backend.h"

namespace {

int gHookFd = -1;

void writeHookMark() {
    if (gHookFd >= 0) {
        [[maybe_unused]] const ssize_t n = write(gHookFd, "hook\n", 5);
    }
}

void drawScreen(zentis::Console& console) {
    console.setColour(7, 0);
    console.clearScreen();
    console.positionCursor(2, 1);
    console.printLine("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    console.printLine("\xBA Grey box\xBA");
    console.printLine("\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
    console.setColour(14, 1);
    console.positionCursor(6, 10);
    console.print("Yellow on blue");
    console.setColour(0, 7);
    console.positionCursor(25, 1);
    console.print("Status line");
    console.setColour(7, 0);
    console.positionCursor(11, 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string command;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pid-file") == 0) {
            if (FILE* f = std::fopen(argv[i + 1], "w")) {
                std::fprintf(f, "%d\n", static_cast<int>(getpid()));
                std::fclose(f);
            }
        } else if (std::strcmp(argv[i], "--hook-file") == 0) {
            gHookFd = ::open(argv[i + 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        } else if (std::strcmp(argv[i], "--command") == 0) {
            command = argv[i + 1];
        }
    }

    std::string error;
    std::unique_ptr<zentis::TerminalBackend> terminal = zentis::TerminalBackend::open(error);
    if (!terminal) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    zentis::setSignalHook(writeHookMark);
    zentis::installSignalHandlers();

    zentis::Console console(*terminal);
    zentis::PtyCommands commands(console);
    drawScreen(console);
    for (;;) {
        const zentis::Key key = console.nextKey();
        if (key == "q") {
            break;
        }
        if (key == "r" && !command.empty()) {
            console.positionCursor(12, 1);
            commands.runCommand(command);
            console.positionCursor(9, 1);
            console.print("Command ended");
            console.positionCursor(11, 1);
            continue;
        }
        char shown[32] = "Key:";
        for (unsigned char ch : key) {
            const size_t used = std::strlen(shown);
            std::snprintf(shown + used, sizeof shown - used, " %02x", ch);
        }
        console.positionCursor(8, 1);
        console.print(std::string(shown) + "          ");
        console.positionCursor(11, 1);
    }
    terminal->close();
    return 0;
}
