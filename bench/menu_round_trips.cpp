// How the screens' control flow holds up over a long session: a million trips from the main menu
// to an action and back, drawn in full each time on an off-screen console. Prints the time per
// trip and the peak memory before and after, which must stay flat.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/dispatcher.h"
#include "core/main_menu.h"
#include "dos/settings.h"

namespace {

// A keyboard that presses S a given number of times and then E.
class Presser : public zentis::Backend {
  public:
    explicit Presser(long trips) : left_(trips) {}
    void present(const zentis::ScreenModel&) override {}
    zentis::Key readKey(int) override { return left_-- > 0 ? "S" : "E"; }
    int inputFd() const override { return -1; }
    long ticks() override { return tick_; }
    void waitTickChange(long) override { ++tick_; }
    std::string date() override { return "12-23-2026"; }
    void bell() override {}

  private:
    long left_;
    long tick_ = 0;
};

class NoCommands : public zentis::Commands {
  public:
    void runCommand(const zentis::CommandLine&) override {}
    bool fileExists(std::string_view) override { return false; }
    std::optional<std::uint64_t> fileSize(std::string_view) override { return std::nullopt; }
};

long peakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

double runTrips(long trips) {
    Presser keys(trips);
    zentis::Console console(keys);
    NoCommands commands;
    const dos::Settings settings;
    zentis::App app{console, commands, settings};
    app.recoveryInstalled = true;
    // The action behind S comes straight back to the menu, as every scan does in the end.
    app.menu.scan = {[](zentis::App&) { return zentis::Step{zentis::showMainMenu}; }};
    app.state.windowsVersion = 41;
    const auto start = std::chrono::steady_clock::now();
    zentis::runScreens(app, zentis::Step{zentis::showMainMenu});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long trips = argc > 1 ? std::stol(argv[1]) : 1'000'000;
    runTrips(1000);
    const long before = peakKilobytes();
    const double seconds = runTrips(trips);
    const long after = peakKilobytes();
    std::printf("%ld menu round trips in %.2f s (%.2f us each)\n", trips, seconds,
                seconds * 1e6 / static_cast<double>(trips));
    std::printf("peak memory: %ld kB after 1000 trips, %ld kB after %ld more\n", before, after,
                trips);
    return 0;
}
