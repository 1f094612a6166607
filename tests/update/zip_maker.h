// Zip archives made to measure for the update tests: plain files, folders, links and entries
// with the attributes of another system, written with libzip.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zentis::testing {

struct ZipMember {
    enum Kind { File, Folder, Link };
    std::string name;
    std::string bytes;  // the content; for a link, its target
    Kind kind = File;
    bool stored = false;  // kept uncompressed
    unsigned system = 3;  // the system that made the entry (3: Unix), with the mode of `kind`
};

// Writes the archive at `path` (replacing any file there).
void writeZip(const std::filesystem::path& path, const std::vector<ZipMember>& members);
// The bytes of such an archive.
std::string zipBytes(const std::vector<ZipMember>& members);
// Writes the named members of the archive into `folder`, as UNZIP would.
void extractZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                const std::vector<std::string>& names);
// The same bytes with one byte of the first member's stored data changed, the archive's
// directory left sound.
std::string withDamagedData(std::string archive);

}  // namespace zentis::testing
