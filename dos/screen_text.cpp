// Safe text for the screen and the report (see screen_text.h).
#include "dos/screen_text.h"

#include <cstdint>
#include <vector>

namespace dos {

namespace {

// One UTF-8 character at the start of `s`: its code point and length, or length 0 when the bytes
// there are no well-formed character (a stray continuation byte, an overlong or cut sequence, a
// surrogate, a value past U+10FFFF).
struct Char {
    char32_t cp = 0;
    size_t len = 0;
};

Char decode(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) {
        return {c, 1};
    }
    size_t len = 0;
    char32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (s.size() < len) {
        return {};
    }
    for (size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) {
            return {};
        }
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {};
    }
    return {cp, len};
}

// Characters a terminal acts on, or that reorder what is shown around them.
bool unsafe(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

size_t width(char32_t cp) {
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200D) || cp == 0xFE0F) {
        return 0;  // combining marks and joiners stand on the character before them
    }
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
        (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
        (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD)) {
        return 2;
    }
    return 1;
}

}  // namespace

std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const Char c = decode(s);
        if (c.len == 0) {
            out += '?';
            s.remove_prefix(1);
            continue;
        }
        if (unsafe(c.cp)) {
            out += '?';
        } else {
            out.append(s.substr(0, c.len));
        }
        s.remove_prefix(c.len);
    }
    return out;
}

size_t columns(std::string_view safe) {
    size_t n = 0;
    while (!safe.empty()) {
        const Char c = decode(safe);
        n += c.len == 0 ? 1 : width(c.cp);
        safe.remove_prefix(c.len == 0 ? 1 : c.len);
    }
    return n;
}

std::string firstColumns(std::string_view safe, size_t cols) {
    size_t used = 0, at = 0;
    while (at < safe.size()) {
        const Char c = decode(safe.substr(at));
        const size_t len = c.len == 0 ? 1 : c.len;
        const size_t w = c.len == 0 ? 1 : width(c.cp);
        if (used + w > cols) {
            break;
        }
        used += w;
        at += len;
    }
    return std::string(safe.substr(0, at));
}

std::string lastColumns(std::string_view safe, size_t cols) {
    // The character starts, so the tail can be taken from the back.
    std::vector<std::pair<size_t, size_t>> chars;  // start, width
    for (size_t at = 0; at < safe.size();) {
        const Char c = decode(safe.substr(at));
        chars.emplace_back(at, c.len == 0 ? 1 : width(c.cp));
        at += c.len == 0 ? 1 : c.len;
    }
    size_t used = 0, from = safe.size();
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        if (used + it->second > cols) {
            break;
        }
        used += it->second;
        from = it->first;
    }
    // A combining mark cut from the character it stands on would stand alone: left out.
    while (from < safe.size()) {
        const Char c = decode(safe.substr(from));
        if (c.len == 0 || width(c.cp) != 0) {
            break;
        }
        from += c.len;
    }
    return std::string(safe.substr(from));
}

}  // namespace dos
