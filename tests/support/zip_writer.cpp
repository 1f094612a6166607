// The archives of zip_writer.h, written byte by byte; zlib deflates and checksums.
#include "tests/support/zip_writer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/read_file.h"

namespace zentis::testing {

namespace {

// Zip fields are little-endian, so the low byte goes first: 0x0403 becomes 03 04. Bits above the
// lowest 16 are dropped.
void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// The casts to unsigned char keep a byte of 0x80 or more from being sign-extended into the higher
// bits. A read past the end throws std::out_of_range, through at().
std::size_t get16(const std::string& s, std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(s.at(at))) |
           static_cast<std::size_t>(static_cast<unsigned char>(s.at(at + 1))) << 8;
}

std::size_t get32(const std::string& s, std::size_t at) {
    return get16(s, at) | get16(s, at + 2) << 16;
}

// Raw deflate (no zlib header), as a zip member holds it.
std::string deflateRaw(const std::string& data) {
    z_stream z{};
    // Negative window bits (-15) ask zlib for a bare deflate stream, without its own header and
    // checksum.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound needs the initialised stream. A buffer of that size lets the single Z_FINISH
    // call below take all the input.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    // The length is taken from the stream before deflateEnd, and the stream is released before the
    // status is looked at, so a failure does not leak it.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

// `size` is the unpacked length from the local header. A stream that needs more room does not
// reach Z_STREAM_END and throws.
std::string inflateRaw(const std::string& packed, std::size_t size) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        throw std::runtime_error("inflateInit2 failed");
    }
    std::string out(size, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("a member does not inflate");
    }
    return out;
}

}  // namespace

// The leading :: picks zlib's function; without it the call would find this one. The inner call
// gives the start value, so empty data yields 0.
std::uint32_t crc32(const std::string& data) {
    return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0),
                                              reinterpret_cast<const Bytef*>(data.data()),
                                              static_cast<uInt>(data.size())));
}

// One pass fills two buffers: `out` gets each local header with its data, `central` the matching
// directory records. The directory and the end record are appended last, once their place and size
// are known.
std::string zipBytes(const std::vector<ZipMember>& entries) {
    std::string out, central;
    for (const ZipMember& e : entries) {
        // Taken before the entry's header is written. If the first entry is "a" with 3 stored
        // bytes, it takes 30 + 1 + 3 bytes and the second one starts at 34.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32(e.data);
        // Links and folders stay stored even when deflate is set, which deflatedZipBytes relies
        // on.
        const bool deflated = e.deflate && !e.link && !e.directory;
        const std::string packed = deflated ? deflateRaw(e.data) : e.data;
        const unsigned method = deflated ? 8 : 0;
        const unsigned version = deflated ? 20 : 10;
        const std::uint32_t size = static_cast<std::uint32_t>(e.data.size());
        const std::uint32_t packedSize = static_cast<std::uint32_t>(packed.size());
        const std::uint32_t mode = e.mode != 0   ? e.mode
                                   : e.link      ? (S_IFLNK | 0777)
                                   : e.directory ? (S_IFDIR | 0755)
                                                 : (S_IFREG | 0644);
        // A false size goes into the directory only; the local header keeps the true one, which
        // extractZip reads.
        const std::uint64_t declared = e.declared != 0 ? e.declared : size;
        // 0xFFFFFFFF itself marks a zip64 field, so that exact size has to be written the wide way
        // too.
        const bool wide = declared >= 0xFFFFFFFFu;
        put32(out, 0x04034b50);
        put16(out, version);
        put16(out, 0);
        put16(out, method);
        put16(out, e.dosTime);
        put16(out, e.dosDate);
        put32(out, crc);
        put32(out, packedSize);
        put32(out, size);
        put16(out, static_cast<unsigned>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += packed;
        put32(central, 0x02014b50);
        // The high byte is the system that made the entry, so system 3 gives 0x031E.
        put16(central, (e.system << 8) | 30);
        put16(central, version);
        put16(central, e.flags);
        put16(central, method);
        put16(central, e.dosTime);
        put16(central, e.dosDate);
        put32(central, crc);
        put32(central, packedSize);
        put32(central, wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(declared));
        put16(central, static_cast<unsigned>(e.name.size()));
        // The zip64 field takes 12 bytes: 2 for its id, 2 for its length and 8 for the size.
        put16(central, wide ? 12 : 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // Unix mode bits sit in the upper half of the external attributes: a default file, octal
        // 100644, gives 0x81A40000.
        put32(central, mode << 16);
        put32(central, offset);
        central += e.name;
        if (wide) {
            put16(central, 1);
            put16(central, 8);
            put32(central, static_cast<std::uint32_t>(declared));
            put32(central, static_cast<std::uint32_t>(declared >> 32));
        }
    }
    const std::uint32_t centralAt = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralAt);
    put16(out, 0);
    return out;
}

std::string deflatedZipBytes(std::vector<ZipMember> entries) {
    for (ZipMember& e : entries) {
        e.deflate = true;
    }
    return zipBytes(entries);
}

// Walks the local headers from the start and does not consult the central directory, so declared
// sizes and flags have no effect here. Names must match exactly, case included.
void extractZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                const std::vector<std::string>& names) {
    if (::access(archive.c_str(), R_OK) != 0) {
        throw std::runtime_error("cannot open " + archive.string());
    }
    const std::string bytes = readWholeFile(archive);
    for (const std::string& name : names) {
        // The members follow one another, each after its local header.
        for (std::size_t at = 0;;) {
            // A local header has 30 fixed bytes. After the last member the directory's signature
            // stands here instead, which ends the search for a name that is not there.
            if (at + 30 > bytes.size() || get32(bytes, at) != 0x04034b50) {
                throw std::runtime_error("no member " + name);
            }
            const std::size_t nameLength = get16(bytes, at + 26);
            const std::size_t data = at + 30 + nameLength + get16(bytes, at + 28);
            const std::string packed = bytes.substr(data, get32(bytes, at + 18));
            if (nameLength == name.size() && bytes.compare(at + 30, nameLength, name) == 0) {
                std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
                out << (get16(bytes, at + 8) == 8 ? inflateRaw(packed, get32(bytes, at + 22))
                                                  : packed);
                break;
            }
            at = data + packed.size();
        }
    }
}

// Both headers keep the old CRC, so the change shows only when the data is checked. With a 5-byte
// name and 10 bytes of data, the data starts at 35 and byte 40 changes.
std::string withDamagedData(std::string archive) {
    const std::size_t data = 30 + get16(archive, 26) + get16(archive, 28);
    const std::size_t size = get32(archive, 18);  // the data's size in the archive
    if (size == 0) {
        throw std::runtime_error("the first member holds no data");
    }
    // size / 2 is below size for any size from 1 up, and XOR with a nonzero value surely changes
    // the byte.
    archive.at(data + size / 2) = static_cast<char>(archive.at(data + size / 2) ^ 0x55);
    return archive;
}

}  // namespace zentis::testing
