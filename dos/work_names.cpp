// The hidden names of work_names.h.
#include "dos/work_names.h"

#include <random>

namespace dos::worknames {

namespace {

// Both randomPart() and isRandomPart() use this alphabet, so a change here also changes which
// leftovers are recognised.
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
// Longer target names are cut, so the temporary name stays within a folder entry's 255 bytes.
constexpr std::size_t kTargetKept = 200;

}  // namespace

std::string randomPart() {
    // Seeded once per thread, on its first call, so threads share no generator state and need no
    // lock.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    std::string s(kRandomLength, 'x');
    for (char& c : s) {
        c = kLetters[gen() % kLetters.size()];
    }
    return s;
}

bool isRandomPart(std::string_view part, std::size_t length) {
    // The empty part is refused explicitly, since the search below would find no wrong character
    // in it.
    if (part.empty() || (length != 0 && part.size() != length)) {
        return false;
    }
    return part.find_first_not_of(kLetters) == std::string_view::npos;
}

std::string replacementName(std::string_view target) {
    // At most 2 + 200 + 1 + 8 = 211 bytes.
    return std::string(kReplacementPrefix) + std::string(target.substr(0, kTargetKept)) + "." +
           randomPart();
}

bool isReplacementName(std::string_view name) {
    return name.size() > kReplacementPrefix.size() && name.starts_with(kReplacementPrefix);
}

bool isReplacementOf(std::string_view name, std::string_view target) {
    // The cut must match replacementName()'s, or long targets' leftovers go unrecognised. The
    // closing dot keeps target AB from matching ".~ABC.".
    const std::string prefix =
        std::string(kReplacementPrefix) + std::string(target.substr(0, kTargetKept)) + ".";
    return name.starts_with(prefix);
}

}  // namespace dos::worknames
