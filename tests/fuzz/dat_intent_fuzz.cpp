// The DAT swap's intent record as a later start finds it (DATSWAP$ or DATUNDO$): any bytes are
// a record or none, and a record reads back as the very text it is written as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/dat_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto intent = dos::datset::decodeIntent(text);
    if (intent) {
        const std::string again = dos::datset::encodeIntent(*intent);
        const auto back = dos::datset::decodeIntent(again);
        if (!back || dos::datset::encodeIntent(*back) != again) {
            std::abort();
        }
    }
    return 0;
}
