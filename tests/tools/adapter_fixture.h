// A temporary machine for the tests of WGET.EXE, ZIP.EXE and UNZIP.EXE: drives C: and A: are
// folders of a temporary root (settings found through ZENTIS_HOME), the current folder is
// C:\WORK, and the adapters run there for real. Archives with hand-made entries (names that climb
// out, absolute names, links) are written by a small zip writer.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "tests/support/temp_dir.h"

namespace adaptertest {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string data;        // for a link: its target
    bool link = false;       // a Unix symbolic link entry
    bool directory = false;  // a folder entry (name ends with '/')
    std::uint32_t mode = 0;  // Unix type and permission bits instead of the default ones
    // The size the central directory declares instead of the data's (a zip64 field when it
    // does not fit 32 bits); 0: the data's.
    std::uint64_t declared = 0;
    std::uint16_t flags = 0;  // general purpose bits (1: encrypted)
};

inline std::uint32_t crc32(const std::string& data) {
    return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0),
                                              reinterpret_cast<const Bytef*>(data.data()),
                                              static_cast<uInt>(data.size())));
}

// A stored (uncompressed) zip archive holding `entries` exactly as given.
inline std::string zipBytes(const std::vector<Entry>& entries) {
    std::string out, central;
    const auto put16 = [](std::string& s, unsigned v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    const auto put32 = [&](std::string& s, std::uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    for (const Entry& e : entries) {
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32(e.data);
        const std::uint32_t size = static_cast<std::uint32_t>(e.data.size());
        const std::uint32_t mode = e.mode != 0   ? e.mode
                                   : e.link      ? (S_IFLNK | 0777)
                                   : e.directory ? (S_IFDIR | 0755)
                                                 : (S_IFREG | 0644);
        const std::uint64_t declared = e.declared != 0 ? e.declared : size;
        const bool wide = declared >= 0xFFFFFFFFu;
        put32(out, 0x04034b50);
        put16(out, 10);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<unsigned>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.data;
        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 30);  // made on Unix
        put16(central, 10);
        put16(central, e.flags);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, size);
        put32(central, wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(declared));
        put16(central, static_cast<unsigned>(e.name.size()));
        put16(central, wide ? 12 : 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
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

// What a folder holds, to tell that a run changed nothing in it: each entry's type and mode, a
// file's bytes, a link's target. No link is followed.
inline std::map<std::string, std::string> treeState(const fs::path& folder) {
    std::map<std::string, std::string> state;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) {
            continue;
        }
        std::string what = std::to_string(st.st_mode) + ":";
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(e.path(), std::ios::binary);
            what.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (S_ISLNK(st.st_mode)) {
            what += fs::read_symlink(e.path()).string();
        }
        state[e.path().lexically_relative(folder).string()] = what;
    }
    return state;
}

// The names in `folder` that a run of ours leaves only while it works: a replacement's ".~"
// file or an adapter's work folder.
inline std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(".~", 0) == 0 || n.rfind(".zentis-work", 0) == 0) {
            out.push_back(n);
        }
    }
    return out;
}

class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.path();
        for (const char* d : {"c/WORK", "a", "z", "outside"}) {
            fs::create_directories(root_ / d);
        }
        std::ofstream(root_ / "ZENTIS.INI") << "DRIVE_C=c\nDRIVE_A=a\nDRIVE_Z=z\n";
        cwd_ = root_ / "c/WORK";
    }

    // Runs the adapter dos-TOOL with `args` in the current folder.
    zentis::testing::ProcessResult run(const std::string& tool, std::vector<std::string> args,
                                       const std::string& input = "") const {
        args.insert(args.begin(), (zentis::testing::binDir() / ("dos-" + tool)).string());
        return zentis::testing::runProcess(args, options(input));
    }
    zentis::testing::ProcessOptions options(const std::string& input = "") const {
        zentis::testing::ProcessOptions o;
        o.cwd = cwd_;
        o.env["ZENTIS_HOME"] = root_.string();
        o.unset = {"ZENTIS_DRIVE_A", "ZENTIS_DRIVE_C", "ZENTIS_DRIVE_Z"};
        o.input = input;
        return o;
    }

    // Writes a file under the root.
    fs::path make(const std::string& rel, const std::string& content = "") const {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path makeZip(const std::string& rel, const std::vector<Entry>& entries) const {
        return make(rel, zipBytes(entries));
    }
    static std::string readPath(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A file under the root.
    std::string read(const std::string& rel) const { return readPath(root_ / rel); }
    // The names in a folder under the root, sorted.
    std::vector<std::string> names(const std::string& rel) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_ / rel)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The entries of an archive under the root, as the system's unzip lists them, sorted.
    std::vector<std::string> entries(const std::string& rel) const {
        const auto r =
            zentis::testing::runProcess({"/usr/bin/unzip", "-Z1", (root_ / rel).string()});
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < r.out.size(); ++i) {
            if (r.out[i] == '\n') {
                out.push_back(r.out.substr(start, i - start));
                start = i + 1;
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    zentis::testing::TempDir dir_{"adaptertest"};
    fs::path root_;
    fs::path cwd_;
};

}  // namespace adaptertest
