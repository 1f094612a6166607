// clamd's answers as they arrive from a daemon that may be anything: every input is either a
// well-formed answer or refused, and a finding always carries a signature name of one word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/scanpm/daemon_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    for (unsigned long id : {0ul, 1ul, 7ul}) {
        const auto v = scanpm::parseScanReply(reply, id);
        if (v && v->kind == scanpm::DaemonVerdict::Kind::Found) {
            if (v->text.empty() || v->text.find_first_of(" \r\n") != std::string::npos ||
                reply.find(v->text) == std::string_view::npos ||
                reply.substr(reply.size() - 6) != " FOUND") {
                std::abort();
            }
        }
        if (v && reply.find('\0') != std::string_view::npos) {
            std::abort();  // an answer ends at its NUL: one holding a NUL is two, or none
        }
        scanpm::parseVersionReply(reply, id);
    }
    return 0;
}
