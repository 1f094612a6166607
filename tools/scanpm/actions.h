// What the scanner does to an infected file at the user's request: delete it, or move it into a
// quarantine folder. Both act on the user's own files, so neither may lose a file it did not mean
// to: a file is only acted on while it is still the one that was scanned, a move never replaces a
// file already in the folder, and a move that fails half way leaves the original where it was.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace scanpm {

// Deletes `file` if it is still the file (device, inode) that was scanned. The error text, or
// nullopt when it is gone.
std::optional<std::string> deleteInfected(const std::filesystem::path& file, dev_t dev, ino_t ino);

struct MoveResult {
    std::filesystem::path moved;  // where the file is now; empty when it was not moved
    std::string error;            // why not
};

// Moves `file` into the folder `into` (which exists) under its own name, or, when that name is
// taken, under NAME~n.EXT. Across file systems the file is copied in full and synced before the
// original is removed.
MoveResult moveInfected(const std::filesystem::path& file, dev_t dev, ino_t ino,
                        const std::filesystem::path& into);

}  // namespace scanpm
