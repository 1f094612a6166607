// The one archive reader: what it lists of an archive, and the words it gives for one it cannot
// read, as UNZIP shows them.
#include "dos/zip_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
