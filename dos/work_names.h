// The names of the hidden files and folders the programs make for a while beside the user's:
// a replacement being written, a file a scan has taken aside, an adapter's work folder. Each
// is a prefix of its own and eight random letters or digits, so two runs never pick the same
// name and the next start can tell a leftover from a file the user owns. Recovery relies on
// these names: a prefix, once on disk, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace dos::worknames {

// Where every replacement's temporary name begins; DIR and the wildcards pass such names by.
inline constexpr std::string_view kReplacementPrefix = ".~";
// How many random characters a name ends in.
inline constexpr std::size_t kRandomLength = 8;

// Eight random lower-case letters and digits.
std::string randomPart();
// True when `part` could be what randomPart() makes: letters and digits only, `length` of them
// (any length but 0 when `length` is 0).
bool isRandomPart(std::string_view part, std::size_t length = kRandomLength);

// The temporary name of a replacement of `target` in the same folder: ".~", the target's name
// (its first 200 characters), a dot and randomPart().
std::string replacementName(std::string_view target);
// True for any such hidden temporary name.
bool isReplacementName(std::string_view name);
// True when `name` is a temporary name of a replacement of `target` itself.
bool isReplacementOf(std::string_view name, std::string_view target);

}  // namespace dos::worknames
