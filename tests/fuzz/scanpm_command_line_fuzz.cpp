// The scanner's command line as the interpreter hands it over: any arguments either parse or are
// refused with a message, and what parses is a line the scanner can act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/scanpm/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Arguments are separated by NUL bytes, as they arrive in argv.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    const auto result = scanpm::parseCommandLine(args);
    if (const auto* o = std::get_if<scanpm::Options>(&result)) {
        if (!o->extList && !o->loadTest && !o->stopEngine && (!o->path || o->path->empty())) {
            std::abort();  // a scan without a path must have been refused
        }
        if (o->stopEngine &&
            (o->path || o->sub || o->move || o->report || o->loadTest || o->extList || o->del)) {
            std::abort();  // ending the engine takes nothing of a scan
        }
        if (o->loadTest && (o->path || o->sub || o->move || o->loadTest->empty())) {
            std::abort();  // a load test takes nothing of a scan
        }
        if (o->move && o->move->empty()) {
            std::abort();
        }
    } else {
        const auto& e = std::get<scanpm::UsageError>(result);
        for (char c : e.message) {
            if (static_cast<unsigned char>(c) < 32) {
                std::abort();  // messages carry no control characters to the screen
            }
        }
    }
    return 0;
}
