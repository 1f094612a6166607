// The answers of a clamd daemon, read strictly.
//
// A daemon's answer to a scan decides whether SCANPM deletes or moves a file, so only an answer
// of exactly the daemon's form counts: "[ID: ]NAME: OK", "[ID: ]NAME: SIGNATURE FOUND" or
// "[ID: ]NAME: WHY ERROR", where NAME is the "fd[N]" of a passed descriptor or "stream", and ID
// the number of the request within its session. Anything else (another request's number, a
// control character, a signature name with a blank in it, a cut answer) is no answer at all, and
// the file it was for is an error, never a finding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scanpm {

struct DaemonVerdict {
    enum class Kind { Clean, Found, Error, TooLarge };
    Kind kind = Kind::Clean;
    std::string text;  // the signature name, or the daemon's reason
};

// The answer to request `id` of a session (0: a request outside any session), without its
// closing NUL; nullopt when it is not a well-formed answer to a scan.
std::optional<DaemonVerdict> parseScanReply(std::string_view reply, unsigned long id);

// The most one answer may hold: longer is no clamd answer.
inline constexpr size_t kAnswerMax = 4096;

// The bytes of a session as they arrive: each answer ends at a NUL.
enum class Taken { Answer, More, TooLong };
// Takes the first whole answer off `pending` into `answer` (without its NUL); More when none is
// whole yet; TooLong when more than kAnswerMax bytes came without an end (the session is then
// of no use).
Taken takeAnswer(std::string& pending, std::string& answer);

// The database version of a VERSION answer ("ClamAV 1.4.6/27462/Tue Dec 24 09:30:48 2026"),
// or nullopt when it is none.
std::optional<std::string> parseVersionReply(std::string_view reply, unsigned long id);

}  // namespace scanpm
