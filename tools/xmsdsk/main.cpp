// XMSDSK.EXE of a working folder: stands for the utility that makes a RAM drive out of extended
// memory when DOS boots from the rescue disk. Here drives are folders of the drive map, so it
// changes nothing: it says so, and tells whether the drive letter it was given stands for a folder
// that can serve as the RAM drive.
//   XMSDSK size drive: [/Y]
#include <cctype>
#include <cstdio>
#include <string>

#include "dos/settings.h"

namespace {

void say(const std::string& line) {
    std::fputs((line + "\r\n").c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    dos::Settings settings;
    try {
        settings = dos::loadSettings();
    } catch (const dos::SettingsError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    char drive = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() == 2 && arg[1] == ':' && std::isalpha(static_cast<unsigned char>(arg[0]))) {
            drive = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
        }
    }
    say("XMSDSK stand-in: a RAM drive can only be made while DOS boots; nothing was changed.");
    if (drive == 0) {
        say("Usage: XMSDSK size drive: [/Y]  (at boot: XMSDSK 10240 Z: /Y)");
        return 0;
    }
    const auto& folder = settings.drives[static_cast<std::size_t>(drive - 'A')];
    if (folder) {
        say(std::string("Drive ") + drive + ": is the folder " + folder->string() +
            ", which serves as the RAM drive.");
    } else {
        say(std::string("Drive ") + drive + ": is not mapped: set DRIVE_" + drive +
            " in ZENTIS.INI (or ZENTIS_DRIVE_" + drive +
            ") to an empty folder to stand for the RAM drive.");
    }
    return 0;
}
