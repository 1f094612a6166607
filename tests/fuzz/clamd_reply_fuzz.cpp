// clamd's answers as they arrive from a daemon that may be anything: every input is either a
// well-formed answer or refused, and a finding always carries a signature name of one word.
// The input is also taken as the bytes of a session, arriving in pieces: each answer taken off
// them ends at a NUL and holds none, none is longer than an answer may be, and each is read as the
// answer to the session's next request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/scanpm/daemon_reply.h"

namespace {

void checkReply(std::string_view reply, unsigned long id) {
    const auto v = scanpm::parseScanReply(reply, id);
    if (v && v->kind == scanpm::DaemonVerdict::Kind::Found) {
        if (v->text.empty() || v->text.find_first_of(" \r\n") != std::string::npos ||
            reply.find(v->text) == std::string_view::npos ||
            reply.substr(reply.size() - 6) != " FOUND") {
            std::abort();
        }
        if (id != 0 &&
            reply.substr(0, std::to_string(id).size() + 2) != std::to_string(id) + ": ") {
            std::abort();  // a finding is only ever the answer to the request it names
        }
    }
    if (v && reply.find('\0') != std::string_view::npos) {
        std::abort();  // an answer ends at its NUL: one holding a NUL is two, or none
    }
    scanpm::parseVersionReply(reply, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    for (unsigned long id : {0ul, 1ul, 7ul}) {
        checkReply(reply, id);
    }
    // The session: the first byte sets the size of the pieces the rest arrives in.
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    std::string pending, answer;
    std::size_t taken = 0;
    unsigned long id = 1;
    for (std::size_t at = 1; at < size; at += piece) {
        pending.append(reply.substr(at, piece));
        scanpm::Taken t;
        while ((t = scanpm::takeAnswer(pending, answer)) == scanpm::Taken::Answer) {
            if (answer.find('\0') != std::string::npos || answer.size() > scanpm::kAnswerMax) {
                std::abort();
            }
            taken += answer.size() + 1;
            checkReply(answer, id++);
        }
        if (t == scanpm::Taken::TooLong) {
            if (pending.find('\0') == std::string::npos && pending.size() <= scanpm::kAnswerMax) {
                std::abort();
            }
            return 0;  // the session ends here
        }
        if (taken + pending.size() != std::min(size, at + piece) - 1) {
            std::abort();  // no byte lost or made up
        }
    }
    return 0;
}
