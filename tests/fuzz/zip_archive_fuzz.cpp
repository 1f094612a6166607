// The one archive reader over any bytes, as a server may send them: it either lists entries
// whose names come from inside the archive, or says what is wrong; of what it lists the update
// chooses only plain NAME.DAT files at the top level, which are then read back in full; and each
// entry UNZIP would extract (a small one) is extracted, into mapped pages or through memory, and
// when whole is exactly as long as the table declares.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/zip_archive.h"
#include "update/listing.h"

namespace {

// UNZIP holds an entry to DAT_SIZE_LIMIT before it extracts it; the fuzzer to less.
constexpr std::uint64_t kMostExtracted = 1 << 20;

void extractEach(std::string_view archive, const std::vector<dos::zip::ZipEntry>& entries) {
    const int held = ::memfd_create("archive", MFD_CLOEXEC);
    if (held < 0 ||
        ::write(held, archive.data(), archive.size()) != static_cast<ssize_t>(archive.size())) {
        std::abort();
    }
    bool mapped = true;
    for (const auto& e : entries) {
        if (!e.regularFile || e.size > kMostExtracted) {
            continue;
        }
        const int made = ::memfd_create("entry", MFD_CLOEXEC);
        // Every other entry into a handle open only to write: through memory, not mapped.
        const int to = mapped ? made
                              : ::open(("/proc/self/fd/" + std::to_string(made)).c_str(),
                                       O_WRONLY | O_CLOEXEC);
        int writeError = 0;
        const auto read = dos::zip::extractEntry(held, e, to, writeError);
        struct stat st {};
        if (read == dos::zip::EntryRead::Whole &&
            (::fstat(made, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != e.size)) {
            std::abort();
        }
        if ((read == dos::zip::EntryRead::WriteFailed) != (writeError != 0)) {
            std::abort();
        }
        if (to != made) {
            ::close(to);
        }
        ::close(made);
        mapped = !mapped;
    }
    ::close(held);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    for (const auto check : {dos::zip::Check::Table, dos::zip::Check::Consistent}) {
        std::string why;
        const auto entries = dos::zip::readZip(archive, check, why);
        if (entries.has_value() != why.empty()) {
            std::abort();
        }
        if (!entries) {
            continue;
        }
        for (const auto& e : *entries) {
            if (e.name.size() > size) {
                std::abort();
            }
            (void)e.isFolder();
            (void)e.isLink();
        }
        if (check == dos::zip::Check::Consistent) {
            const std::vector<std::string> chosen = zentis::datEntriesToExtract(*entries);
            for (const std::string& name : chosen) {
                if (name.size() < 5 || name.size() > 12 ||
                    name.find_first_of("/\\*?[ ") != name.npos) {
                    std::abort();
                }
            }
            (void)dos::zip::zipBytesIntact(archive, chosen);
        } else {
            extractEach(archive, *entries);
        }
    }
    return 0;
}
