// The one archive reader: what it lists of an archive, the words it gives for one it cannot read,
// as UNZIP shows them, and an entry read out whole and held to what the table declares.
#include "host/zip_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/zip_writer.h"

namespace {

namespace zip = dos::zip;
using zentis::testing::ZipMember;

TEST(ZipReader, ListsWhatTheTableDeclares) {
    ZipMember link{"L.DAT", "A.DAT", true};
    ZipMember folder{"SUB/", "", false, true};
    ZipMember secret{"S.DAT", "s"};
    secret.flags = 1;
    ZipMember big{"BIG.DAT", "b"};
    big.declared = 1ull << 40;  // a zip64 size, in the table only
    const std::string bytes = zentis::testing::deflatedZipBytes(
        {{"A.DAT", std::string(3000, 'a')}, link, folder, secret, big});
    std::string why;
    const auto entries = zip::readZip(bytes, zip::Check::Table, why);
    ASSERT_TRUE(entries) << why;
    ASSERT_EQ(entries->size(), 5u);
    const auto& e = *entries;
    EXPECT_EQ(e[0].name, "A.DAT");
    EXPECT_EQ(e[0].size, 3000u);
    EXPECT_EQ(e[0].method, 8);
    EXPECT_EQ(e[0].crc, zentis::testing::crc32(std::string(3000, 'a')));
    EXPECT_TRUE(e[0].regularFile);
    EXPECT_FALSE(e[0].isLink() || e[0].isFolder() || e[0].encrypted);
    EXPECT_TRUE(e[1].isLink());
    EXPECT_FALSE(e[1].regularFile);
    EXPECT_TRUE(e[2].isFolder());
    EXPECT_TRUE(e[3].encrypted);
    EXPECT_EQ(e[4].size, 1ull << 40);
    // The local header says otherwise than the table: only the consistent reading refuses it.
    EXPECT_FALSE(zip::readZip(bytes, zip::Check::Consistent, why));
    EXPECT_FALSE(why.empty());

    // Through a handle, as UNZIP reads the file it holds: the same, and the handle stays its own.
    char name[] = "/tmp/zip_reader_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const auto again = zip::readZip(fd, zip::Check::Table, why);
    ASSERT_TRUE(again) << why;
    EXPECT_EQ(again->size(), 5u);
    EXPECT_EQ(::fcntl(fd, F_GETFD), 0) << "the caller's handle is left open";
    ::close(fd);
}

TEST(ZipReader, SaysWhyItCannotReadAnArchive) {
    const std::string whole = zentis::testing::zipBytes({{"A.DAT", "a"}, {"B.DAT", "b"}});
    const struct {
        const char* what;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"empty", "", "it is too short to be a zip archive"},
        {"a reply", "550 permission denied\r\n", "its end (the central directory) cannot be found"},
        {"cut short", whole.substr(0, whole.size() - 1),
         "its end (the central directory) cannot be found"},
        {"its table cut", whole.substr(0, 40) + whole.substr(whole.size() - 22),
         "its central directory does not hold together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(zip::readZip(c.bytes, zip::Check::Table, why));
        EXPECT_EQ(why, c.why);
    }
}

// An unnamed temporary file holding `bytes`, open with `flags`.
int temporaryFile(const std::string& bytes, int flags = O_RDWR) {
    char name[] = "/tmp/zip_reader_XXXXXX";
    const int made = ::mkstemp(name);
    if (made < 0) {
        return -1;
    }
    const bool written =
        ::write(made, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const int fd = written ? ::open(name, flags | O_CLOEXEC) : -1;
    ::unlink(name);
    ::close(made);
    return fd;
}

std::string contentsOf(int fd) {
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.size()))) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Into a file open to read and write the entry is decompressed into the file's mapped pages; into
// one open only to write, through memory: either way held to the table, and written only whole
// when stored.
TEST(ZipReader, ExtractsAnEntryHeldToWhatTheTableDeclares) {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) {
        text += "line " + std::to_string(i * 7919 % 100003) + " of the signatures\n";
    }
    const auto sized = [](std::string name, std::string data, std::uint64_t declared) {
        ZipMember m{std::move(name), std::move(data)};
        m.declared = declared;
        return m;
    };
    ZipMember secret{"S.DAT", "secret"};
    secret.flags = 1;
    const std::string deflated = zentis::testing::deflatedZipBytes({{"A.DAT", text}});
    // The first block of the stream of a type deflate does not have (binary 11): the data starts
    // after the local header, its name and its extra field.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(deflated[i]); };
    std::string brokenStream = deflated;
    brokenStream[30 + (at(26) | at(27) << 8) + (at(28) | at(29) << 8)] = 0x07;
    std::string otherCrc = deflated;
    otherCrc[otherCrc.find("PK\x01\x02") + 16] ^= 1;
    const struct {
        const char* what;
        std::string archive;
        zip::EntryRead read;
        std::string data;  // what the file holds when Whole
    } cases[] = {
        {"stored", zentis::testing::zipBytes({{"A.DAT", text}}), zip::EntryRead::Whole, text},
        {"deflated", deflated, zip::EntryRead::Whole, text},
        {"empty", zentis::testing::deflatedZipBytes({{"A.DAT", ""}}), zip::EntryRead::Whole, ""},
        {"stored, longer than declared", zentis::testing::zipBytes({sized("A.DAT", text, 100)}),
         zip::EntryRead::Longer, ""},
        {"deflated, longer than declared (a bomb)",
         zentis::testing::deflatedZipBytes({sized("A.DAT", std::string(1 << 20, '\0'), 100)}),
         zip::EntryRead::Longer, ""},
        {"stored, shorter than declared",
         zentis::testing::zipBytes({sized("A.DAT", text, text.size() + 1)}),
         zip::EntryRead::Damaged, ""},
        {"deflated, shorter than declared",
         zentis::testing::deflatedZipBytes({sized("A.DAT", text, text.size() + 1)}),
         zip::EntryRead::Damaged, ""},
        {"stored, a byte changed",
         zentis::testing::withDamagedData(zentis::testing::zipBytes({{"A.DAT", text}})),
         zip::EntryRead::Damaged, ""},
        {"deflated, its stream broken", brokenStream, zip::EntryRead::Damaged, ""},
        {"deflated, another CRC-32 in the table", otherCrc, zip::EntryRead::Damaged, ""},
        {"encrypted", zentis::testing::zipBytes({secret}), zip::EntryRead::OtherMethod, ""},
    };
    for (const int landing : {O_RDWR, O_WRONLY}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (landing == O_RDWR ? ", mapped" : ", written"));
            const int fd = temporaryFile(c.archive, O_RDONLY);
            const int to = temporaryFile("", landing);
            ASSERT_TRUE(fd >= 0 && to >= 0);
            std::string why;
            const auto entries = zip::readZip(fd, zip::Check::Table, why);
            ASSERT_TRUE(entries && entries->size() == 1) << why;
            int writeError = -1;
            EXPECT_EQ(zip::extractEntry(fd, entries->front(), to, writeError), c.read);
            EXPECT_EQ(writeError, 0);
            if (c.read == zip::EntryRead::Whole) {
                const int back = ::open(("/proc/self/fd/" + std::to_string(to)).c_str(), O_RDONLY);
                EXPECT_EQ(contentsOf(back), c.data);
                ::close(back);
            } else if (c.what == std::string("stored, a byte changed")) {
                EXPECT_EQ(::lseek(to, 0, SEEK_END), 0) << "a stored entry is written only whole";
            }
            ::close(fd);
            ::close(to);
        }
    }
    // A disk that is full: the error of the write, whichever way.
    const int fd = temporaryFile(deflated, O_RDONLY);
    std::string why;
    const auto entries = zip::readZip(fd, zip::Check::Table, why);
    ASSERT_TRUE(entries) << why;
    for (const int landing : {O_RDWR, O_WRONLY}) {
        const int full = ::open("/dev/full", landing | O_CLOEXEC);
        ASSERT_GE(full, 0);
        int writeError = 0;
        EXPECT_EQ(zip::extractEntry(fd, entries->front(), full, writeError),
                  zip::EntryRead::WriteFailed);
        EXPECT_EQ(writeError, ENOSPC);
        ::close(full);
    }
    ::close(fd);
}

}  // namespace
