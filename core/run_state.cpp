// Loading and saving the run state's settings files, and reading the Windows version out of the
// text VER prints.
#include "core/run_state.h"

#include <cctype>

#include "host/text_file.h"

namespace zentis {

void setDefaultOptions(RunState& state) {
    state.options.fill(false);
    state.setOption(ScanOption::Sub, true);
    state.scanPath = "C:\\";
}

void loadUpdateRecord(RunState& state) {
    state.lastDatNumber.clear();
    try {
        dos::TextReader file(kUpdateRecordFile);
        std::string line;
        if (!file.readLine(line)) {
            return;
        }
        state.lastDatNumber = line;
        if (file.readLine(line)) {
            state.lastDatDate = line;
        }
    } catch (const dos::FileError&) {
        // A missing or unreadable record means no DAT set was obtained yet; what was read stays.
    }
}

void loadProfile(RunState& state) {
    std::array<std::string, kScanOptionCount> flags;
    {
        dos::TextReader file(kProfileFile);
        for (auto& flag : flags) {
            if (!file.readLine(flag)) {
                throw dos::FileError("PROFILE$ ends before its twelfth line");
            }
        }
        std::string path;
        if (!file.readLine(path)) {
            throw dos::FileError("PROFILE$ ends before its twelfth line");
        }
        state.scanPath = path;
    }
    for (int i = 0; i < kScanOptionCount; ++i) {
        state.options[i] = flags[i] == "ON";
    }
}

void saveProfile(const RunState& state) {
    dos::TextWriter file(kProfileFile);
    for (bool on : state.options) {
        file.writeLine(on ? "ON" : "OFF");
    }
    file.writeLine(state.scanPath);
    file.close();
}

double leadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    double value = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            value += (text[i] - '0') * scale;
            scale /= 10;
            digits = true;
        }
    }
    return digits ? value : 0;
}

double versionFromVerText(std::string_view text) {
    // Positions count from 1: p runs from 2 to L - 4, and the characters p+8 and p+10 are taken
    // when they exist.
    const long length = static_cast<long>(text.size());
    for (long p = 2; p <= length - 4; ++p) {
        if (text.substr(static_cast<size_t>(p - 1), 3) != "Ver") {
            continue;
        }
        std::string number;
        for (long at : {p + 8, p + 10}) {
            if (at <= length) {
                number += text[static_cast<size_t>(at - 1)];
            }
        }
        return leadingNumber(number);
    }
    return 0;
}

}  // namespace zentis
