// Reading a daemon's answers (see daemon_reply.h).
#include "tools/scanpm/daemon_reply.h"

#include <algorithm>

namespace scanpm {

namespace {

// A FOUND name of exactly 256 characters still passes; one of 257 makes the whole answer
// malformed.
constexpr size_t kNameMax = 256;

// The digits are never converted, so a long number cannot overflow; "fd[]" fails because an empty
// string is refused.
bool allDigits(std::string_view s) {
    return !s.empty() && s.size() <= 10 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bytes above '~' fail whether char is signed or not: they compare below ' ' or above '~'.
bool printable(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// `reply` without its "ID: " prefix, or nullopt when the prefix is not the one expected.
std::optional<std::string_view> withoutId(std::string_view reply, unsigned long id) {
    // Checked over the whole reply first, so any name or reason copied out later holds no control
    // character.
    if (!printable(reply)) {
        return std::nullopt;
    }
    if (id == 0) {
        return reply;
    }
    // The colon belongs to the comparison: for request 1 the prefix "1: " does not match "12:
    // stream: OK".
    const std::string prefix = std::to_string(id) + ": ";
    if (reply.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    return reply.substr(prefix.size());
}

bool endsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

std::optional<DaemonVerdict> parseScanReply(std::string_view reply, unsigned long id) {
    const auto rest = withoutId(reply, id);
    if (!rest) {
        return std::nullopt;
    }
    std::string_view r = *rest;
    // A stream longer than the daemon takes is refused before any name is given.
    if (r == "INSTREAM size limit exceeded. ERROR") {
        return DaemonVerdict{DaemonVerdict::Kind::TooLarge,
                             "larger than the daemon's stream limit"};
    }
    if (r.substr(0, 8) == "stream: ") {
        r.remove_prefix(8);
    } else if (r.substr(0, 3) == "fd[") {
        // For "fd[12]: OK", `close` is 5, the digits are "12", and removing 8 characters leaves
        // "OK". The search cannot match before index 3, so `close - 3` does not wrap.
        const size_t close = r.find("]: ");
        if (close == std::string_view::npos || !allDigits(r.substr(3, close - 3))) {
            return std::nullopt;
        }
        r.remove_prefix(close + 3);
    } else {
        // An answer to the request itself rather than to a file ("UNKNOWN COMMAND", a protocol
        // error): the file was not scanned.
        if (endsWith(r, " ERROR") && r.size() > 6) {
            return DaemonVerdict{DaemonVerdict::Kind::Error,
                                 std::string(r.substr(0, r.size() - 6))};
        }
        return std::nullopt;
    }
    if (r == "OK") {
        return DaemonVerdict{DaemonVerdict::Kind::Clean, {}};
    }
    if (endsWith(r, " FOUND")) {
        const std::string_view name = r.substr(0, r.size() - 6);
        // "stream: A B FOUND" is refused for its blank; a colon is refused only as the name's
        // first character.
        if (name.empty() || name.size() > kNameMax || name.find(' ') != std::string_view::npos ||
            name.find(':') == 0) {
            return std::nullopt;
        }
        return DaemonVerdict{DaemonVerdict::Kind::Found, std::string(name)};
    }
    if (endsWith(r, " ERROR") && r.size() > 6) {
        return DaemonVerdict{DaemonVerdict::Kind::Error, std::string(r.substr(0, r.size() - 6))};
    }
    return std::nullopt;
}

Taken takeAnswer(std::string& pending, std::string& answer) {
    const size_t end = pending.find('\0');
    if (end == std::string::npos) {
        // Exactly 4096 bytes without a NUL may still be completed by the next one; 4097 cannot.
        return pending.size() > kAnswerMax ? Taken::TooLong : Taken::More;
    }
    // `pending` is left as it was, so a further call gives TooLong again.
    if (end > kAnswerMax) {
        return Taken::TooLong;
    }
    answer = pending.substr(0, end);
    // The NUL goes too, and bytes of a following answer stay for the next call.
    pending.erase(0, end + 1);
    return Taken::Answer;
}

std::optional<std::string> parseVersionReply(std::string_view reply, unsigned long id) {
    const auto rest = withoutId(reply, id);
    // The limit of 200 counts the text after the request number, "ClamAV " included.
    if (!rest || rest->substr(0, 7) != "ClamAV " || rest->size() == 7 || rest->size() > 200) {
        return std::nullopt;
    }
    return std::string(*rest);
}

}  // namespace scanpm
