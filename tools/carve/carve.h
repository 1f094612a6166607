// CARVE.EXE: cuts a file into numbered pieces that each fit a floppy, and joins them back.
//
//   CARVE /S FILE SIZEK   cuts FILE into STEM.001, STEM.002, ... of at most SIZE kilobytes each
//   CARVE /J FILE         joins STEM.001, STEM.002, ... back into FILE
//
// The rescue set carries its archive in exactly three pieces, so a file that fits in three is cut
// into three near-equal ones; a larger file gets as many as it needs, with a warning. Each piece
// starts with a small header (its number, the count, the whole file's size and checksum, its own
// checksum), so the join needs nothing but the pieces: a missing, repeated, misplaced or damaged
// piece is named and no output file is left. Every file is written under a temporary name in the
// held folder of its final name and renamed over it only when complete, so a link or a second hard
// link in its place is replaced, never written through; a cut puts its pieces in place only once
// all of them are written (and removes the higher pieces of an older cut of the same name), and a
// pipe, a folder or a read-only file in any piece's place stops it before it writes anything. A
// piece whose data runs past the size its header declares is damaged the moment it does, and an
// interrupted cut or join leaves no temporary file.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace carve {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr unsigned kMaxPieces = 999;  // the extension holds three digits

struct PieceHeader {
    std::uint16_t number = 0;  // 1-based
    std::uint16_t count = 0;
    std::uint32_t pieceCrc = 0;  // CRC-32 of this piece's data
    std::uint64_t wholeSize = 0;
    std::uint32_t wholeCrc = 0;  // CRC-32 of the whole file
};

// The header as stored (little-endian, with a checksum of its own), and back; decode returns
// false for anything that is not an intact header.
std::string encodeHeader(const PieceHeader& header);
bool decodeHeader(std::string_view bytes, PieceHeader& header);

// How many bytes of data each piece gets: three near-equal pieces when they fit, else as many
// as needed. Empty when even one piece cannot hold a header, or more than kMaxPieces are needed.
std::vector<std::uint64_t> pieceSizes(std::uint64_t fileSize, std::uint64_t limitBytes);

// CARVE with its arguments (without the program name): messages go to `out`, lines ended by CR
// LF as the console expects. Returns the exit status: 0 done, 1 failed.
int run(const std::vector<std::string>& args, std::ostream& out);

// Ctrl-C, a hang-up and SIGTERM are noted rather than obeyed at once: a cut or join in progress
// gives up at its next chunk, its temporary files removed, and the program then ends by the
// signal (stopSignal() says which; 0 when none came).
void catchSignals();
int stopSignal();

}  // namespace carve
