// The minisign files a DAT server hands out, or a user puts in the working folder: any bytes are
// either a key or a signature with every part in place, or a reason, never a crash. A signature's
// trusted comment is one line of the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/dat_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto key = zentis::parseMinisignKey(text);
    if (const auto* why = std::get_if<std::string>(&key); why != nullptr && why->empty()) {
        std::abort();
    }
    const auto sig = zentis::parseMinisignSignature(text);
    if (const auto* parsed = std::get_if<zentis::MinisignSignature>(&sig)) {
        if (parsed->trustedComment.find('\n') != std::string::npos ||
            text.find(parsed->trustedComment) == std::string_view::npos) {
            std::abort();
        }
    } else if (std::get<std::string>(sig).empty()) {
        std::abort();
    }
    if (const auto* k = std::get_if<zentis::MinisignKey>(&key)) {
        if (zentis::keyIdText(k->id).size() != 16) {
            std::abort();
        }
    }
    return 0;
}
