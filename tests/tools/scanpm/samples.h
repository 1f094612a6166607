// What the scanner tests scan: the anti-virus test file, texts the demo's DAT set names, and a
// program whose header is broken on purpose.
#pragma once

#include <cstdint>
#include <string>

namespace scanpmtest {

inline const std::string kEicar =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
inline const std::string kStoned = "Your PC is now Stoned!";
inline const std::string kConcept = "That's enough to prove my point";
inline const std::string kOle2Magic = "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1";

inline void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// A program whose header claims 65535 sections and has none: the engine's alerts call it broken
// (damaged), never infected.
inline std::string brokenProgram() {
    std::string mz = "MZ" + std::string(0x3a, '\0');
    put32(mz, 0x40);
    std::string pe = "PE" + std::string(2, '\0');
    put16(pe, 0x14c);
    put16(pe, 0xffff);
    put32(pe, 0);
    put32(pe, 0);
    put32(pe, 0);
    put16(pe, 0xe0);
    put16(pe, 0x102);
    return mz + pe + std::string(0xe0 + 512, '\0');
}

}  // namespace scanpmtest
