// A command line taken apart the way DOS does it: %VAR% references, redirections and pipes,
// words, and the literal pieces last.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace command {

// Replaces %NAME% by the value of the environment `lookup` gives (undefined: nothing) and %% by
// %. With `params`, %0 to %9 are the batch parameters (from `shift` on); without, %0 to %9 stay.
using VariableLookup = std::function<std::string(const std::string&)>;
std::string expandVariables(std::string_view line, const std::vector<std::string>* params,
                            size_t shift, const VariableLookup& lookup);

struct Redirect {
    enum Kind { Input, Output, Append } kind = Output;
    std::string target;  // the DOS name, quotes removed and literal pieces decoded
};
struct Segment {
    std::string text;  // the command without its redirections
    std::vector<Redirect> redirects;
};
// Splits a line at its pipes and takes the redirections out of each part.
std::vector<Segment> splitPipeline(std::string_view line);

// Splits into arguments as DOS does: whitespace separates, a double-quoted stretch belongs to one
// argument (quotes removed), and sealed literal pieces turn into their bytes within their word.
std::vector<std::string> splitWords(std::string_view text);
// The same split, but each word kept as written (quotes and sealed pieces stay).
std::vector<std::string> splitRawWords(std::string_view text);
// Separates the first word (as written) from the rest, which keeps its leading separator.
std::pair<std::string, std::string> splitFirstWord(std::string_view text);
// `s` from its first character that is not a blank or a tab on.
std::string withoutLeadingBlanks(std::string_view s);
// Turns every sealed piece of `text` into its bytes; nothing else changes.
std::string decodeLiterals(std::string_view text);

// The command word of a line and the text after it, as DOS cuts them: the word ends at a blank
// or at one of , ; = and, for an internal command, at . / \ as well (ECHO. CD.. PATH=X).
struct CommandWord {
    std::string word;  // decoded, quotes removed
    std::string rest;  // raw text after the word
};
CommandWord cutCommandWord(std::string_view text, bool (*isInternal)(std::string_view upperName));

}  // namespace command
