// A command line as the interpreter parses it: any bytes go through variable expansion, the
// split at pipes and redirections, the command word and the word split, and never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/command/parse.h"

namespace {

bool internalName(std::string_view name) {
    return name == "ECHO" || name == "CD" || name == "IF" || name == "DIR";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> params{"%0", "one", "\"two words\"", ""};
    for (const std::vector<std::string>* p : {&params, static_cast<decltype(&params)>(nullptr)}) {
        std::string expanded = command::expandVariables(
            line, p, 1, [](const std::string& name) { return name.size() % 2 ? name : "%X%"; });
        for (const auto& segment : command::splitPipeline(expanded)) {
            command::CommandWord cw = command::cutCommandWord(segment.text, internalName);
            (void)command::splitWords(cw.rest);
            (void)command::splitRawWords(cw.rest);
            (void)command::splitFirstWord(cw.rest);
            for (const auto& r : segment.redirects) {
                (void)r.target.size();
            }
        }
        (void)command::decodeLiterals(expanded);
    }
    return 0;
}
