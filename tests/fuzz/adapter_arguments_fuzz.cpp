// The command lines of WGET.EXE, ZIP.EXE and UNZIP.EXE as a batch file or a user may write them:
// the input, cut into arguments at each NUL or newline, is read by each adapter's parser and its
// words matched as UNZIP member patterns; any bytes give a request or an error, nothing else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/unzip/unzip_arguments.h"
#include "tools/wget/wget_arguments.h"
#include "tools/zip/zip_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0' || text[i] == '\n') {
            args.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    (void)zipadapter::parseZipArguments(args);
    (void)unzipadapter::parseUnzipArguments(args);
    (void)wgetadapter::parseWgetArguments(args);
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        (void)unzipadapter::memberMatches(args[i], args[i + 1]);
    }
    return 0;
}
