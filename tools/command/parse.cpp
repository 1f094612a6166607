// The steps of DOS line parsing, kept apart from running: variable references, pipes and
// redirections, and the word split in which sealed literal pieces are decoded last.
#include <cctype>
#include <cstdlib>

#include "dos/literal.h"
#include "dos/names.h"
#include "tools/command/parse.h"

namespace command {

namespace {

// CR and LF count as blanks too, so a line end left on a line closes the last word instead of
// joining it.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the sealed piece starting at text[i] (a mark) ends, and its bytes; npos when the marks
// do not enclose a valid sealing.
size_t literalAt(std::string_view text, size_t i, std::string* bytes) {
    size_t end = text.find(dos::kLiteralMark, i + 1);
    if (end == std::string_view::npos) {
        return std::string_view::npos;
    }
    auto decoded = dos::unsealLiteral(text.substr(i + 1, end - i - 1));
    if (!decoded) {
        return std::string_view::npos;
    }
    // Written only once the piece has proved valid, so on npos the caller's string is unchanged.
    if (bytes != nullptr) {
        *bytes = std::move(*decoded);
    }
    // The index of the closing mark itself, not the one after it: callers set their loop index to
    // it and the loop's own increment steps past the piece.
    return end;
}

// One pass for both kinds of word list: `decode` decides only whether quotes are dropped and
// sealed pieces opened, never where a word ends, so both lists have the same number of words. A
// quote left open runs to the end of the text.
std::vector<std::string> split(std::string_view text, bool decode) {
    std::vector<std::string> words;
    std::string cur;
    bool inWord = false, inQuote = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            inQuote = !inQuote;
            // A quote alone starts a word, so "" gives an empty argument; testing `cur` for
            // emptiness instead would lose it.
            inWord = true;
            if (!decode) {
                cur += c;
            }
            continue;
        }
        if (!inQuote && isBlank(c)) {
            if (inWord) {
                words.push_back(cur);
            }
            cur.clear();
            inWord = false;
            continue;
        }
        // The decoded bytes go straight into the word without passing the tests above, so a blank
        // or a quote among them neither splits the word nor toggles quoting. A mark that opens no
        // valid piece is kept as a plain character.
        if (c == dos::kLiteralMark) {
            std::string bytes;
            size_t end = literalAt(text, i, &bytes);
            if (end != std::string_view::npos) {
                cur += decode ? bytes : std::string(text.substr(i, end - i + 1));
                inWord = true;
                i = end;
                continue;
            }
        }
        cur += c;
        inWord = true;
    }
    if (inWord) {
        words.push_back(cur);
    }
    return words;
}

}  // namespace

// A single pass over `line`: what a parameter or variable gives goes to `out` and is not scanned
// again, so a % inside a value stays. Quotes do not stop the replacement.
std::string expandVariables(std::string_view line, const std::vector<std::string>* params,
                            size_t shift, const VariableLookup& lookup) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // A % that is the last character has nothing to name and stays.
        if (c != '%' || i + 1 >= line.size()) {
            out += c;
            continue;
        }
        char next = line[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (next >= '0' && next <= '9') {
            // Outside a batch file there are no parameters: %1 stays as it is.
            if (params == nullptr) {
                out += c;
                out += next;
                ++i;
                continue;
            }
            // With `shift` 1, %1 takes element 2 and %0 takes element 1. A number past the end of
            // the list gives nothing.
            size_t n = static_cast<size_t>(next - '0') + shift;
            if (n < params->size()) {
                out += (*params)[n];
            }
            ++i;
            continue;
        }
        // A name never runs into a sealed piece: what is sealed is not for this step to see.
        size_t close = line.find_first_of(std::string{'%', dos::kLiteralMark}, i + 1);
        // Without a closing % only this one % is copied, and the text behind it is scanned as
        // usual. The name is never empty here, since %% was handled above.
        if (close == std::string_view::npos || line[close] != '%') {
            out += c;
            continue;
        }
        out += lookup(std::string(line.substr(i + 1, close - i - 1)));
        i = close;
    }
    return out;
}

std::vector<Segment> splitPipeline(std::string_view line) {
    // Starts with one segment, so `back()` is valid at once; an empty line gives one empty
    // segment, and so does the space after a trailing pipe.
    std::vector<Segment> segments(1);
    bool inQuote = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            inQuote = !inQuote;
        }
        // Quotes stay in the segment's text, because the later word split needs them to group
        // words.
        if (inQuote || (c != '|' && c != '>' && c != '<')) {
            segments.back().text += c;
            continue;
        }
        if (c == '|') {
            segments.emplace_back();
            continue;
        }
        Redirect r;
        r.kind = c == '<' ? Redirect::Input : Redirect::Output;
        if (c == '>' && i + 1 < line.size() && line[i + 1] == '>') {
            r.kind = Redirect::Append;
            ++i;
        }
        ++i;
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        std::string target;
        // The target has its own quote state, so > "MY FILE" names one file while `inQuote` stays
        // as it was for the rest of the line.
        bool quoted = false;
        for (; i < line.size(); ++i) {
            char t = line[i];
            if (t == '"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && (isBlank(t) || t == '|' || t == '<' || t == '>')) {
                break;
            }
            target += t;
        }
        // Steps back so that the loop's increment lands on the character that ended the target. In
        // DIR >A|SORT the name stops at the |, which must still be seen to start the next segment.
        --i;
        // Decoded only after the target's end is found, so a sealed blank or > is part of the name
        // and does not end it.
        r.target = decodeLiterals(target);
        segments.back().redirects.push_back(std::move(r));
    }
    return segments;
}

std::vector<std::string> splitWords(std::string_view text) {
    return split(text, true);
}

std::vector<std::string> splitRawWords(std::string_view text) {
    return split(text, false);
}

// Blanks before the word are dropped. Text with nothing but blanks gives two empty strings.
std::pair<std::string, std::string> splitFirstWord(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    size_t start = i;
    bool inQuote = false;
    for (; i < text.size(); ++i) {
        if (text[i] == '"') {
            inQuote = !inQuote;
        } else if (!inQuote && isBlank(text[i])) {
            break;
        }
    }
    return {std::string(text.substr(start, i - start)), std::string(text.substr(i))};
}

// Unlike isBlank(), CR and LF are not skipped here.
std::string withoutLeadingBlanks(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

// Works without regard to quotes, which are copied like any other character, as is a mark that
// opens no valid piece.
std::string decodeLiterals(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == dos::kLiteralMark) {
            std::string bytes;
            size_t end = literalAt(text, i, &bytes);
            if (end != std::string_view::npos) {
                out += bytes;
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace command

namespace command {

namespace {

// The extra separators end only the command word; split() does not break arguments at them.
bool endsCommandWord(char c) {
    return isBlank(c) || c == ',' || c == ';' || c == '=';
}

}  // namespace

CommandWord cutCommandWord(std::string_view text, bool (*isInternal)(std::string_view)) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    // The raw word, quotes kept; `decodedAt[k]` is where decoded character k came from.
    std::string decoded;
    std::vector<size_t> decodedAt;
    bool inQuote = false;
    size_t end = i;
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (c == '"') {
            inQuote = !inQuote;
            continue;
        }
        if (!inQuote && endsCommandWord(c)) {
            break;
        }
        // A separator inside a sealed piece does not end the word, as only raw characters are
        // tested above. All bytes of the piece share the offset of its opening mark, so no offset
        // points into the middle of sealed text.
        if (c == dos::kLiteralMark) {
            std::string bytes;
            size_t close = literalAt(text, end, &bytes);
            if (close != std::string_view::npos) {
                for (char b : bytes) {
                    decoded += b;
                    decodedAt.push_back(end);
                }
                end = close;
                continue;
            }
        }
        decoded += c;
        decodedAt.push_back(end);
    }
    CommandWord cw{decoded, std::string(text.substr(end))};
    std::string name = dos::upper(decoded);
    if (isInternal != nullptr && !isInternal(name)) {
        // DOS reads ECHO.  CD..  CD\X  as the command followed by its argument.
        size_t cut = name.find_first_of("./\\");
        // PROG.EXE stays whole unless PROG is internal, and a word that begins with a separator,
        // such as \X, is not cut. `cut` is found in `name` but used on `decoded`, so upper-casing
        // must keep the length.
        if (cut != std::string::npos && cut > 0 && isInternal(name.substr(0, cut))) {
            cw.word = decoded.substr(0, cut);
            // The offset leads back to the raw text, as quotes make the two differ: for "CD"..
            // `cut` is 2 but decodedAt[2] is 4, so `rest` starts at the first dot.
            cw.rest = std::string(text.substr(decodedAt[cut]));
        }
    }
    return cw;
}

}  // namespace command
