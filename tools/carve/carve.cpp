// Cutting and joining (see carve.h). Names on the command line are DOS names, resolved through
// the drive map like every other program of the working folder.
#include "tools/carve/carve.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "dos/names.h"

namespace carve {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'C', 'A', 'R', 'V', 'E', '\x1a', '\x01', '\x00'};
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

// A file being written under a temporary name in the folder of its final name; it is removed
// unless commit() renamed it into place.
class TempOutput {
  public:
    explicit TempOutput(const fs::path& folder) {
        std::string pattern = (folder / ".carve-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            return;
        }
        // mkstemp makes the file private; the finished file gets the permissions of any new one.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        ::close(fd);
        path_ = pattern;
        stream_.open(path_, std::ios::binary | std::ios::trunc);
    }
    ~TempOutput() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    bool ok() const { return !path_.empty() && stream_.good(); }
    std::ofstream& stream() { return stream_; }
    bool commit(const fs::path& to) {
        stream_.close();
        if (stream_.fail()) {
            return false;
        }
        std::error_code ec;
        fs::rename(path_, to, ec);
        if (ec) {
            return false;
        }
        path_.clear();
        return true;
    }

  private:
    fs::path path_;
    std::ofstream stream_;
};

struct Target {
    fs::path folder;
    std::string stem;     // file name without its extension
    fs::path file;        // the whole file's host path
    std::string dosName;  // as given, for messages
};

void say(std::ostream& out, const std::string& line) {
    out << line << "\r\n";
}

std::optional<Target> locate(std::string_view dosName, std::ostream& out) {
    if (dos::hasWildcards(dosName)) {
        say(out, "Wildcards are not allowed - " + std::string(dosName));
        return std::nullopt;
    }
    const dos::Resolved r = dos::resolve(dosName);
    switch (r.status) {
        case dos::Lookup::Found:
        case dos::Lookup::NotFound:
            break;
        case dos::Lookup::NotReady:
            say(out, "Not ready reading drive " + std::string(1, r.drive));
            return std::nullopt;
        case dos::Lookup::BadDrive:
            say(out, "Invalid drive specification");
            return std::nullopt;
        case dos::Lookup::NoPath:
            say(out, "Path not found - " + std::string(dosName));
            return std::nullopt;
        case dos::Lookup::BadName:
            say(out, "Invalid file name");
            return std::nullopt;
    }
    Target t;
    t.file = r.path;
    t.folder = r.path.parent_path();
    t.stem = r.path.stem().string();
    t.dosName = std::string(dosName);
    return t;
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
    std::error_code ec;
    if (!fs::is_regular_file(target->file, ec)) {
        say(out, "File not found - " + target->dosName);
        return 1;
    }
    std::ifstream in(target->file, std::ios::binary);
    const std::uint64_t size = fs::file_size(target->file, ec);
    if (!in || ec) {
        say(out, "Cannot read " + target->dosName);
        return 1;
    }
    const std::vector<std::uint64_t> sizes = pieceSizes(size, *limit);
    if (sizes.empty()) {
        say(out, "Invalid size - " + std::string(sizeText) + ": pieces that small cannot hold " +
                     target->dosName);
        return 1;
    }
    // The whole file's checksum goes into every header, so it is taken first.
    std::vector<char> buf(kChunk);
    std::uint32_t wholeCrc = crcOf(0, nullptr, 0);
    std::uint64_t seen = 0;
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        wholeCrc = crcOf(wholeCrc, buf.data(), static_cast<std::size_t>(in.gcount()));
        seen += static_cast<std::uint64_t>(in.gcount());
    }
    if (seen != size) {
        say(out, "Cannot read " + target->dosName);
        return 1;
    }
    in.clear();
    in.seekg(0);
    const auto count = static_cast<std::uint16_t>(sizes.size());
    for (std::uint16_t number = 1; number <= count; ++number) {
        TempOutput piece(target->folder);
        const std::string name = pieceName(*target, number);
        if (!piece.ok()) {
            say(out, "Cannot create " + name);
            return 1;
        }
        PieceHeader header{number, count, 0, size, wholeCrc};
        piece.stream() << encodeHeader(header);
        std::uint64_t left = sizes[number - 1u];
        while (left > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
            if (!in.read(buf.data(), static_cast<std::streamsize>(n))) {
                say(out, "Cannot read " + target->dosName);
                return 1;
            }
            header.pieceCrc = crcOf(header.pieceCrc, buf.data(), n);
            piece.stream().write(buf.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        piece.stream().seekp(0);
        piece.stream() << encodeHeader(header);
        if (!piece.commit(dos::entryIn(target->folder, name))) {
            say(out, "Cannot write " + name + " (disk full?)");
            return 1;
        }
    }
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
std::string readHeader(std::ifstream& in, const std::string& name, PieceHeader& header) {
    std::string bytes(kHeaderSize, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return name + " is not a piece cut by CARVE /S";
    }
    if (bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) {
        return name + " is not a piece cut by CARVE /S";
    }
    if (!decodeHeader(bytes, header)) {
        return name + " is damaged (its header does not check out)";
    }
    return {};
}

int join(std::string_view dosName, std::ostream& out) {
    const auto target = locate(dosName, out);
    if (!target) {
        return 1;
    }
    TempOutput whole(target->folder);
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
        const fs::path path = dos::entryIn(target->folder, name);
        std::error_code ec;
        std::ifstream in(path, std::ios::binary);
        if (!fs::is_regular_file(path, ec) || !in) {
            say(out, number == 1
                         ? "Piece " + name + " is missing: nothing to join"
                         : "Piece " + name + " is missing (piece " + std::to_string(number) +
                               " of " + std::to_string(first.count) + ")");
            return 1;
        }
        PieceHeader header;
        if (const std::string error = readHeader(in, name, header); !error.empty()) {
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
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
            const auto n = static_cast<std::size_t>(in.gcount());
            crc = crcOf(crc, buf.data(), n);
            wholeCrc = crcOf(wholeCrc, buf.data(), n);
            written += n;
            whole.stream().write(buf.data(), static_cast<std::streamsize>(n));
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
    if (!whole.commit(target->file)) {
        say(out, "Cannot write " + target->dosName + " (disk full?)");
        return 1;
    }
    say(out, target->dosName + " joined from " + std::to_string(first.count) + " pieces");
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
