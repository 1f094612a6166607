// Literal arguments on a command line.
//
// Some pieces of a command line come from outside the program (the scan path a user typed, an
// archive name learned from a server). Such a piece must reach the program it is meant for as
// exactly one argument, byte for byte: nothing in it may be taken by the command interpreter as a
// redirection, a pipe, a variable reference, a separator or a switch. The piece is sealed into the
// line as SOH, the bytes in hexadecimal, SOH. The command interpreter turns a sealed piece back
// into its bytes after every other step of its parsing, and glues it to the argument it stands in.
// Sealed text holds no character the interpreter gives meaning to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dos {

inline constexpr char kLiteralMark = '\x01';

std::string sealLiteral(std::string_view bytes);

// Decodes the hex digits between two marks; nullopt when they are not a valid sealing.
std::optional<std::string> unsealLiteral(std::string_view hexDigits);

}  // namespace dos
