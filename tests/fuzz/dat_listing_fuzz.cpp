// DIR.TXT as a server's listing may leave it: any bytes either give the listing text (the DOS
// text of the file without its last character, at most 32,767 characters) or a reading failure,
// and a number found is four letters or digits that the listing names as an archive.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dos/settings.h"
#include "tests/fuzz/scratch_folder.h"
#include "update/listing.h"

namespace {

bool plain(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zentis::fuzzing::enterScratchFolder();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::FILE* file = std::fopen("dir.txt", "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::abort();
    }
    std::fclose(file);

    const std::string dosText = bytes.substr(0, bytes.find('\x1a'));
    const std::optional<zentis::Listing> listing = zentis::readListing();
    if (dosText.empty()) {
        if (listing) {
            std::abort();
        }
        return 0;
    }
    // The file's last character never reaches the text, as DOS reads it.
    const std::string text = dosText.substr(0, dosText.size() - 1);
    if (!listing || listing->lastNumber != zentis::lastArchiveNumber(text)) {
        std::abort();
    }
    const std::optional<std::string> number = listing->lastNumber;
    if (number) {
        // The name found is the last one: no archive name starts after it.
        const std::size_t at = text.rfind("dat-" + *number + ".zip");
        if (number->size() != 4 || at == std::string::npos ||
            zentis::lastArchiveNumber(text.substr(at + 1))) {
            std::abort();
        }
        for (char c : *number) {
            if (!plain(c)) {
                std::abort();
            }
        }
    }
    return 0;
}
