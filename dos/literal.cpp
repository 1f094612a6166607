// Sealing of literal command-line pieces (see literal.h): the bytes travel as lowercase hex
// between two SOH marks, which holds nothing the command interpreter would act on.
#include "dos/literal.h"

namespace dos {

std::string sealLiteral(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2 + 2);
    out += kLiteralMark;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    out += kLiteralMark;
    return out;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}
}  // namespace

std::optional<std::string> unsealLiteral(std::string_view hexDigits) {
    if (hexDigits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(hexDigits.size() / 2);
    for (size_t i = 0; i < hexDigits.size(); i += 2) {
        int hi = hexValue(hexDigits[i]);
        int lo = hexValue(hexDigits[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

}  // namespace dos
