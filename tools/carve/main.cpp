// CARVE.EXE of a working folder (see carve.h).
#include <csignal>
#include <cstdio>
#include <iostream>

#include "dos/settings.h"
#include "host/drives.h"
#include "tools/carve/carve.h"

int main(int argc, char** argv) {
    dos::host::Drives drives;
    try {
        dos::useSettings(dos::loadSettings());
    } catch (const dos::SettingsError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    carve::catchSignals();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = carve::run(args, std::cout);
    std::cout.flush();
    // The temporary files went with run(); now the end the signal asked for.
    if (const int signal = carve::stopSignal(); signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return status;
}
