// CARVE.EXE of a working folder (see carve.h).
#include <cstdio>
#include <iostream>

#include "dos/settings.h"
#include "tools/carve/carve.h"

int main(int argc, char** argv) {
    try {
        dos::useSettings(dos::loadSettings());
    } catch (const dos::SettingsError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = carve::run(args, std::cout);
    std::cout.flush();
    return status;
}
