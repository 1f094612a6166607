// Cutting and joining (see carve.h). Names on the command line are DOS names, resolved through
// the drive map like every other program of the working folder.
#include "tools/carve/carve.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "dos/names.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "host/replace.h"

namespace carve {

namespace fs = std::filesystem;
namespace host = dos::host;

namespace {

void say(std::ostream& out, const std::string& line) {
    out << line << "\r\n";
}

constexpr char kMagic[8] = {'C', 'A', 'R', 'V', 'E', '\x1a', '\x01', '\x00'};

// The signal that asked for the end (Ctrl-C, a hang-up, SIGTERM), seen between chunks, so a cut
// or a join gives up with its temporary files removed instead of leaving them on a small disk.
volatile sig_atomic_t gStop = 0;

void noteStop(int signal) {
    if (gStop == 0) {
        gStop = signal;
    }
}

// True, with a message, once a signal asked for the end.
bool stopped(std::ostream& out) {
    if (gStop == 0) {
        return false;
    }
    say(out, "Stopped: nothing was written");
    return true;
}
constexpr std::size_t kChunk = 64 * 1024;

std::uint32_t crcOf(std::uint32_t crc, const char* data, std::size_t size) {
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

void putLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

std::uint64_t getLe(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The whole file or a piece: its place, the held folder it lies in and its name there.
struct Target {
    host::Place place;
    dos::Resolved resolved;
    std::string stem;     // file name without its extension
    std::string dosName;  // as given, for messages
};

std::optional<Target> locate(std::string_view dosName, std::ostream& out) {
    if (dos::hasWildcards(dosName)) {
        say(out, "Wildcards are not allowed - " + std::string(dosName));
        return std::nullopt;
    }
    const dos::Resolved r = dos::resolve(dosName);
    if (r.status != dos::Lookup::Found && r.status != dos::Lookup::NotFound) {
        say(out, host::lookupMessage(r.status, dosName, r.drive));
        return std::nullopt;
    }
    if (r.isDevice()) {
        say(out, dos::deviceName(dosName) + " is a device, not a file");
        return std::nullopt;
    }
    if (r.isFolder()) {
        say(out, std::string(dosName) + " is a folder, not a file");
        return std::nullopt;
    }
    auto place = host::placeOf(r);
    if (!place) {
        // The drive's root has no place of its own; a folder on the way that went, or that now
        // leads out of the drive, is a path DOS cannot walk.
        say(out,
            (errno == EINVAL ? "Access denied - " : "Path not found - ") + std::string(dosName));
        return std::nullopt;
    }
    Target t{std::move(*place), r, fs::path(r.path.filename()).stem().string(),
             std::string(dosName)};
    return t;
}

// A piece beside the whole file, by the name its held folder has for it.
dos::Resolved pieceAt(const Target& t, const std::string& name) {
    dos::Resolved piece = t.resolved;
    const int folder = t.place.folder.get();
    piece.path = t.resolved.path.parent_path() / host::findEntry(folder, name).value_or(name);
    return piece;
}

std::string pieceName(const Target& t, unsigned number) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03u", number);
    return t.stem + ext;
}

// "1400K", "1400k" or "1400": kilobytes of 1024 bytes.
std::optional<std::uint64_t> parseSize(std::string_view text) {
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 7) {
        return std::nullopt;
    }
    std::uint64_t k = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        k = k * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (k == 0) {
        return std::nullopt;
    }
    return k * 1024;
}

// Why a name about to be written cannot take the file, in DOS's words; empty when it can.
std::string refusal(const host::Place& p, const std::string& shown) {
    switch (host::writeTarget(p)) {
        case host::WriteTarget::Folder:
        case host::WriteTarget::ReadOnly:
            return "Access denied - " + shown;
        case host::WriteTarget::Device:
        case host::WriteTarget::Other:
            return shown + " is a pipe or device, not a file: nothing was written";
        case host::WriteTarget::New:
        case host::WriteTarget::File:
            break;
    }
    return {};
}

// Opens a file to read beneath its drive's folder (through links that stay on the drive) without
// ever waiting on a pipe; `why` says what stood in the way.
// The kind of the entry is looked at on a handle that opens nothing (O_PATH), and only a regular
// file is then opened, through that very handle: a pipe is never waited on, a device never
// touched.
host::Fd openToRead(const dos::Resolved& file, std::string& why) {
    const host::Fd at = host::openResolved(file, O_PATH);
    struct stat st {};
    if (!at) {
        why = errno == ENOENT                    ? "missing"
              : errno == EXDEV || errno == ELOOP ? "a link that leads out of the drive"
                                                 : std::strerror(errno);
        return host::Fd();
    }
    if (::fstat(at.get(), &st) != 0) {
        why = std::strerror(errno);
        return host::Fd();
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode)    ? "a folder"
              : S_ISFIFO(st.st_mode) ? "a pipe, not a file"
              : S_ISSOCK(st.st_mode) ? "a socket, not a file"
                                     : "a device, not a file";
        return host::Fd();
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", at.get());
    host::Fd f(::open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat again {};
    if (!f || ::fstat(f.get(), &again) != 0 || again.st_ino != st.st_ino ||
        again.st_dev != st.st_dev || !S_ISREG(again.st_mode)) {
        why = f ? "not a file" : std::strerror(errno);
        return host::Fd();
    }
    ::fcntl(f.get(), F_SETFL, 0);
    return f;
}

// Reads up to `n` bytes, less only at the end of the file; -1 on an error.
ssize_t readFull(int fd, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return -1;
        }
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Whether the regular file `name` of `folder` starts with CARVE's header magic.
bool carriesHeader(int folder, const std::string& name) {
    auto place = host::placeIn(folder, name);
    if (!place) {
        return false;
    }
    const host::Fd f = host::openEntry(*place, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    char magic[sizeof kMagic];
    return f && ::fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode) &&
           readFull(f.get(), magic, sizeof magic) == static_cast<ssize_t>(sizeof magic) &&
           std::memcmp(magic, kMagic, sizeof magic) == 0;
}

// After a cut into `count` pieces, the higher pieces of an older cut of the same name would join
// into nothing but trouble: those that carry CARVE's header go. A file of such a name that is no
// piece is left alone.
void removeOlderPieces(const Target& t, unsigned count) {
    const int folder = t.place.folder.get();
    for (const std::string& name : host::listNames(folder)) {
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || name.size() - dot != 4 ||
            !dos::wildcardMatch(t.stem, name.substr(0, dot))) {
            continue;
        }
        const std::string digits = name.substr(dot + 1);
        if (digits.find_first_not_of("0123456789") != std::string::npos ||
            static_cast<unsigned>(std::stoi(digits)) <= count) {
            continue;
        }
        if (carriesHeader(folder, name)) {
            if (auto p = host::placeIn(folder, name)) {
                host::removeFile(*p);
            }
        }
    }
}

// The place of every piece, each looked at before anything is written: a cut writes all its
// pieces or none. Nullopt once it has said why one cannot be written.
std::optional<std::vector<host::Place>> piecePlaces(const Target& target, std::uint16_t count,
                                                    std::ostream& out) {
    const int folder = target.place.folder.get();
    std::vector<host::Place> places;
    for (std::uint16_t number = 1; number <= count; ++number) {
        const std::string name = pieceName(target, number);
        auto place = host::placeIn(folder, host::findEntry(folder, name).value_or(name));
        if (!place) {
            say(out, "Cannot create " + name);
            return std::nullopt;
        }
        if (const std::string no = refusal(*place, name); !no.empty()) {
            say(out, no);
            return std::nullopt;
        }
        places.push_back(std::move(*place));
    }
    return places;
}

// The checksum of the whole file `in`, of `size` bytes, read to its end and then back at its
// start; nullopt once it has said why it cannot be had.
std::optional<std::uint32_t> wholeChecksum(int in, std::uint64_t size, const Target& target,
                                           std::vector<char>& buf, std::ostream& out) {
    std::uint32_t crc = crcOf(0, nullptr, 0);
    std::uint64_t seen = 0;
    for (ssize_t n; (n = readFull(in, buf.data(), buf.size())) != 0;) {
        if (stopped(out)) {
            return std::nullopt;
        }
        if (n < 0) {
            say(out, "Cannot read " + target.dosName);
            return std::nullopt;
        }
        crc = crcOf(crc, buf.data(), static_cast<std::size_t>(n));
        seen += static_cast<std::uint64_t>(n);
    }
    if (seen != size || ::lseek(in, 0, SEEK_SET) != 0) {
        say(out, "Cannot read " + target.dosName);
        return std::nullopt;
    }
    return crc;
}

// Piece `header.number`, its next `length` bytes read from `in`, written whole under a temporary
// name at `place`; null once it has said why it cannot be.
std::unique_ptr<host::Replacement> writePiece(int in, host::Place place, PieceHeader header,
                                              std::uint64_t length, const Target& target,
                                              std::vector<char>& buf, std::ostream& out) {
    const std::string name = pieceName(target, header.number);
    auto piece = std::make_unique<host::Replacement>(std::move(place), host::newFileMode());
    if (!piece->ok()) {
        say(out, "Cannot create " + name);
        return nullptr;
    }
    bool written = piece->write(encodeHeader(header));
    for (std::uint64_t left = length; written && left > 0;) {
        if (stopped(out)) {
            return nullptr;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        if (readFull(in, buf.data(), n) != static_cast<ssize_t>(n)) {
            say(out, "Cannot read " + target.dosName);
            return nullptr;
        }
        header.pieceCrc = crcOf(header.pieceCrc, buf.data(), n);
        written = piece->write(std::string_view(buf.data(), n));
        left -= n;
    }
    // The header again, now with the piece's own checksum.
    const std::string head = encodeHeader(header);
    written = written && ::pwrite(piece->fd(), head.data(), head.size(), 0) ==
                             static_cast<ssize_t>(head.size());
    if (!written || ::fsync(piece->fd()) != 0) {
        say(out, "Cannot write " + name + " (disk full?)");
        return nullptr;
    }
    return piece;
}

// Puts the pieces in place together: should one fail, those already placed go again, so no half
// of a new set stands beside a whole old one.
bool placePieces(std::vector<std::unique_ptr<host::Replacement>>& pieces, const Target& target,
                 std::ostream& out) {
    const auto count = static_cast<std::uint16_t>(pieces.size());
    for (std::uint16_t number = 1; number <= count; ++number) {
        if (!pieces[number - 1u]->commit()) {
            say(out, "Cannot write " + pieceName(target, number) + " (disk full?)");
            for (std::uint16_t placed = 1; placed < number; ++placed) {
                if (auto p = host::placeIn(target.place.folder.get(), pieceName(target, placed))) {
                    host::removeFile(*p);
                }
            }
            return false;
        }
    }
    return true;
}

int split(std::string_view dosName, std::string_view sizeText, std::ostream& out) {
    const auto limit = parseSize(sizeText);
    if (!limit) {
        say(out, "Invalid size - " + std::string(sizeText) + " (kilobytes, such as 1400K)");
        return 1;
    }
    const auto target = locate(dosName, out);
    if (!target) {
        return 1;
    }
    std::string why;
    const host::Fd in = target->resolved.found() ? openToRead(target->resolved, why) : host::Fd();
    struct stat st {};
    if (!in) {
        say(out, why.empty() || why == "missing"
                     ? "File not found - " + target->dosName
                     : "Cannot read " + target->dosName + ": it is " + why);
        return 1;
    }
    if (::fstat(in.get(), &st) != 0) {
        say(out, "Cannot read " + target->dosName);
        return 1;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::vector<std::uint64_t> sizes = pieceSizes(size, *limit);
    if (sizes.empty()) {
        const std::uint64_t most = *limit - kHeaderSize;
        say(out, "Invalid size - " + std::string(sizeText) + ": " + target->dosName +
                     " would need " + std::to_string((size + most - 1) / most) +
                     " pieces, and CARVE cuts at most " + std::to_string(kMaxPieces));
        return 1;
    }
    const auto count = static_cast<std::uint16_t>(sizes.size());
    auto places = piecePlaces(*target, count, out);
    if (!places) {
        return 1;
    }
    // The whole file's checksum goes into every header, so it is taken first.
    std::vector<char> buf(kChunk);
    const auto wholeCrc = wholeChecksum(in.get(), size, *target, buf, out);
    if (!wholeCrc) {
        return 1;
    }
    // The pieces are written under temporary names and put in place together once all are whole.
    std::vector<std::unique_ptr<host::Replacement>> pieces;
    for (std::uint16_t number = 1; number <= count; ++number) {
        const PieceHeader header{number, count, 0, size, *wholeCrc};
        auto piece = writePiece(in.get(), std::move((*places)[number - 1u]), header,
                                sizes[number - 1u], *target, buf, out);
        if (!piece) {
            return 1;
        }
        pieces.push_back(std::move(piece));
    }
    if (stopped(out) || !placePieces(pieces, *target, out)) {
        return 1;
    }
    removeOlderPieces(*target, count);
    if (count > 3) {
        say(out, "Warning: " + target->dosName + " does not fit in three pieces of " +
                     std::to_string(*limit / 1024) + "K; it was cut into " + std::to_string(count) +
                     " pieces");
    }
    say(out, target->dosName + " cut into " + std::to_string(count) + " pieces, " +
                 pieceName(*target, 1) + " to " + pieceName(*target, count));
    return 0;
}

// Reads and checks the header of one piece; an empty message means it is sound.
std::string readHeader(int in, const std::string& name, PieceHeader& header) {
    std::string bytes(kHeaderSize, '\0');
    const ssize_t got = readFull(in, bytes.data(), bytes.size());
    if (got < 0) {
        return "Piece " + name + " cannot be read";
    }
    bytes.resize(static_cast<std::size_t>(got));
    // Only the magic says whether a file is a piece; one cut shorter than its header is a
    // damaged piece.
    if (bytes.size() < sizeof kMagic || bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic)) {
        return name + " is not a piece cut by CARVE /S";
    }
    if (bytes.size() < kHeaderSize) {
        return name + " is damaged (it is shorter than its header)";
    }
    if (!decodeHeader(bytes, header)) {
        return name + " is damaged (its header does not check out)";
    }
    return {};
}

int join(std::string_view dosName, std::ostream& out) {
    auto target = locate(dosName, out);
    if (!target) {
        return 1;
    }
    if (const std::string no = refusal(target->place, target->dosName); !no.empty()) {
        say(out, no);
        return 1;
    }
    const int folder = target->place.folder.get();
    auto wholePlace = host::placeIn(folder, target->place.name);
    if (!wholePlace) {
        say(out, "Cannot create " + target->dosName);
        return 1;
    }
    host::Replacement whole(std::move(*wholePlace), host::newFileMode());
    if (!whole.ok()) {
        say(out, "Cannot create " + target->dosName);
        return 1;
    }
    std::vector<char> buf(kChunk);
    PieceHeader first;
    std::uint32_t wholeCrc = crcOf(0, nullptr, 0);
    std::uint64_t written = 0;
    for (unsigned number = 1; number == 1 || number <= first.count; ++number) {
        const std::string name = pieceName(*target, number);
        std::string why;
        const host::Fd in = openToRead(pieceAt(*target, name), why);
        if (!in && (why == "missing" || why == "a folder")) {
            const std::string what =
                why == "a folder" ? " is a folder, not a piece" : " is missing";
            say(out, number == 1 ? "Piece " + name + what + ": nothing to join"
                                 : "Piece " + name + what + " (piece " + std::to_string(number) +
                                       " of " + std::to_string(first.count) + ")");
            return 1;
        }
        if (!in) {
            say(out, "Piece " + name + " cannot be read: it is " + why);
            return 1;
        }
        PieceHeader header;
        if (const std::string error = readHeader(in.get(), name, header); !error.empty()) {
            say(out, error);
            return 1;
        }
        if (number == 1) {
            first = header;
        } else if (header.count != first.count || header.wholeSize != first.wholeSize ||
                   header.wholeCrc != first.wholeCrc) {
            say(out, name + " belongs to another file than " + pieceName(*target, 1));
            return 1;
        }
        if (header.number != number) {
            say(out, name + " holds piece " + std::to_string(header.number) + " of " +
                         std::to_string(header.count) +
                         (header.number < number ? ", a piece that came before"
                                                 : ": the pieces are out of order"));
            return 1;
        }
        std::uint32_t crc = crcOf(0, nullptr, 0);
        for (ssize_t n; (n = readFull(in.get(), buf.data(), buf.size())) != 0;) {
            if (stopped(out)) {
                return 1;
            }
            if (n < 0) {
                say(out, "Piece " + name + " cannot be read");
                return 1;
            }
            const auto got = static_cast<std::size_t>(n);
            // More than the headers declare is damage, found before it fills the disk.
            if (got > first.wholeSize - written) {
                say(out, name + " is damaged (it holds more than the " +
                             std::to_string(first.wholeSize) + " bytes its header declares)");
                return 1;
            }
            crc = crcOf(crc, buf.data(), got);
            wholeCrc = crcOf(wholeCrc, buf.data(), got);
            written += got;
            if (!whole.write(std::string_view(buf.data(), got))) {
                say(out, "Cannot write " + target->dosName + " (disk full?)");
                return 1;
            }
        }
        if (crc != header.pieceCrc) {
            say(out, name + " is damaged (its checksum does not match)");
            return 1;
        }
    }
    if (written != first.wholeSize || wholeCrc != first.wholeCrc) {
        say(out, "The pieces do not make up " + target->dosName + " (size or checksum differs)");
        return 1;
    }
    if (!whole.commit()) {
        say(out, "Cannot write " + target->dosName + " (disk full?)");
        return 1;
    }
    say(out, target->dosName + " joined from " + std::to_string(first.count) +
                 (first.count == 1 ? " piece" : " pieces"));
    return 0;
}

void usage(std::ostream& out) {
    say(out, "Cuts a file into pieces that fit a floppy disk, and joins them back.");
    say(out, "");
    say(out, "CARVE /S file sizeK   cut file into file.001, file.002, ... of at most size KB");
    say(out, "CARVE /J file         join file.001, file.002, ... back into file");
}

}  // namespace

std::string encodeHeader(const PieceHeader& header) {
    std::string out(kMagic, sizeof kMagic);
    putLe(out, header.number, 2);
    putLe(out, header.count, 2);
    putLe(out, header.pieceCrc, 4);
    putLe(out, header.wholeSize, 8);
    putLe(out, header.wholeCrc, 4);
    putLe(out, crcOf(0, out.data(), out.size()), 4);
    return out;
}

bool decodeHeader(std::string_view bytes, PieceHeader& header) {
    if (bytes.size() < kHeaderSize || bytes.compare(0, sizeof kMagic, {kMagic, sizeof kMagic})) {
        return false;
    }
    if (getLe(bytes, 28, 4) != crcOf(0, bytes.data(), 28)) {
        return false;
    }
    header.number = static_cast<std::uint16_t>(getLe(bytes, 8, 2));
    header.count = static_cast<std::uint16_t>(getLe(bytes, 10, 2));
    header.pieceCrc = static_cast<std::uint32_t>(getLe(bytes, 12, 4));
    header.wholeSize = getLe(bytes, 16, 8);
    header.wholeCrc = static_cast<std::uint32_t>(getLe(bytes, 24, 4));
    return header.number >= 1 && header.number <= header.count && header.count <= kMaxPieces;
}

std::vector<std::uint64_t> pieceSizes(std::uint64_t fileSize, std::uint64_t limitBytes) {
    if (limitBytes <= kHeaderSize) {
        return {};
    }
    const std::uint64_t most = limitBytes - kHeaderSize;
    const std::uint64_t needed = (fileSize + most - 1) / most;
    const std::uint64_t count = std::max<std::uint64_t>(3, needed);
    if (count > kMaxPieces) {
        return {};
    }
    std::vector<std::uint64_t> sizes(count, fileSize / count);
    for (std::uint64_t i = 0; i < fileSize % count; ++i) {
        ++sizes[i];
    }
    return sizes;
}

void catchSignals() {
    struct sigaction note {};
    note.sa_handler = noteStop;
    sigemptyset(&note.sa_mask);
    note.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        sigaction(sig, &note, nullptr);
    }
}

int stopSignal() {
    return static_cast<int>(gStop);
}

int run(const std::vector<std::string>& args, std::ostream& out) {
    std::string mode;
    std::vector<std::string> params;
    for (const std::string& arg : args) {
        if (!arg.empty() && arg[0] == '/') {
            if (arg == "/S" || arg == "/s" || arg == "/J" || arg == "/j") {
                if (!mode.empty()) {
                    say(out, "Only one of /S and /J can be given");
                    return 1;
                }
                mode = static_cast<char>(arg[1] & ~0x20);
                continue;
            }
            if (arg == "/?") {
                usage(out);
                return 0;
            }
            say(out, "Invalid switch - " + arg);
            return 1;
        }
        params.push_back(arg);
    }
    const std::size_t wanted = mode == "S" ? 2 : 1;
    if (mode.empty() || params.size() < wanted) {
        say(out, "Required parameter missing");
        usage(out);
        return 1;
    }
    if (params.size() > wanted) {
        say(out, "Too many parameters - " + params[wanted]);
        return 1;
    }
    return mode == "S" ? split(params[0], params[1], out) : join(params[0], out);
}

}  // namespace carve
