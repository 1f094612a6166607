// Code page 437, the character set of the DOS screen, and its way to and from Unicode.
//
// A cell of the screen model holds one code page 437 byte. The terminal shows it as the Unicode
// character of the same look, and text a command writes in UTF-8 comes back to the nearest byte.
#pragma once

#include <cstdint>
#include <string>

namespace zentis {

// Unicode code point shown for a code page 437 byte: box characters as box characters, bytes 1-31
// and 127 as their glyphs, 0 as a space.
char32_t cp437ToUnicode(std::uint8_t ch);
// Appends a code point of the basic plane as UTF-8.
void appendUtf8(std::string& out, char32_t cp);
// The code page 437 byte for a code point, or '?' when code page 437 has none.
std::uint8_t unicodeToCp437(char32_t cp);

}  // namespace zentis
