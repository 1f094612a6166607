// The minisign files of signed DAT archives: keys and signatures as minisign 0.11 writes them
// (made with minisign -G -W and minisign -S for a file holding "hi\\n"), what a damaged or forged
// one is refused with, and the check of a DOS file against them.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/scripted_commands.h"
#include "tests/support/temp_folder.h"
#include "update/dat_signature.h"

namespace zentis {
namespace {

// Feeds fixed key and signature texts to parseMinisignKey and parseMinisignSignature, and passes
// what they return to verifyArchive with small files in a temporary folder. Both parsers give a
// variant of the parsed value or a string with the reason for refusal, and the tests compare that
// reason word for word. verifyArchive gives nothing on success, otherwise lines of text of which
// the first is compared. Damaged inputs come from withLine, which replaces one line and leaves the
// rest as it was.
const std::string kKey =
    "untrusted comment: minisign public key B1AF0CB9CAE20C25\n"
    "RWQlDOLKuQyvsXSdrcTvX+5TOPMoD9agy8KOVvdLwEYsIc3EQsZiukil\n";
const std::string kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQlDOLKuQyvsYZNEnMUZEOCWoAbnO/O3fM5aqambQHvLpvRTY6uIAe4c0uhAaN8DByCfFwnXYXyOnKHeFYf0G5/ylRf/"
    "fKRJAM=\n"
    "trusted comment: timestamp:1798850264\tfile:dat-0001.zip\thashed\n"
    "+9zaz2+OAAAMFP1kqaQdshXPZys8FVSs/bEB8jo2MS+JiWLM2uNOwFUU7I1TMy/oOx+k9de/M6YLLALRRHDjDA==\n";
// A signature over the whole file, whose trusted comment lacks the word "hashed". The parser
// already refuses it, so it never gets as far as verifyArchive.
const std::string kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQlDOLKuQyvsWg1Mpq5SzB71l1Y50l5EkUc6F4RUwYDx2MOzTxh/C/"
    "R+KGDVXesH9AksEQ4n5csP25hny8Unv8saqowgV1NzQA=\n"
    "trusted comment: timestamp:1798850477\tfile:dat-0001.zip\n"
    "eHVi6JVUhBAUwxYQm9R0BDZ1R9hHqZNJ5Rri9GW96riRiJLClN35hjbe0UnXzrs7x7yICnGA1reDXE6ujru9Bw==\n";

// A failed EXPECT does not end the test, so an empty key is returned then; std::get on the wrong
// alternative would throw.
MinisignKey key(const std::string& text) {
    const auto parsed = parseMinisignKey(text);
    EXPECT_TRUE(std::holds_alternative<MinisignKey>(parsed));
    return std::holds_alternative<MinisignKey>(parsed) ? std::get<MinisignKey>(parsed)
                                                       : MinisignKey{};
}

// Gives "" for a text that was accepted, so comparing with an expected reason fails instead of
// throwing.
std::string refusal(const std::variant<MinisignSignature, std::string>& parsed) {
    return std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "";
}

// One line of `text` replaced.
std::string withLine(const std::string& text, int index, const std::string& line) {
    std::string out;
    int i = 0;
    // Lines count from 0, and each one in the text must end in a line feed, because the search for
    // the next line starts just behind it. The replacement is passed without its line feed, which
    // is added here.
    for (std::size_t at = 0; at < text.size(); ++i) {
        const std::size_t end = text.find('\n', at);
        out += (i == index ? line : text.substr(at, end - at)) + "\n";
        at = end + 1;
    }
    return out;
}

TEST(DatSignature, ReadsMinisignsKeyAndSignature) {
    EXPECT_EQ(keyIdText(key(kKey).id), "B1AF0CB9CAE20C25");
    // The key alone, as minisign -P takes it, and with DOS line ends.
    EXPECT_EQ(key(kKey.substr(kKey.find('\n') + 1)).id, key(kKey).id);
    std::string dos = kSignature;
    // Stepping by 2 passes the inserted CR and the line feed behind it. For "a\nb" the CR goes to
    // 1, the line feed moves to 2 and the search goes on at 3; a smaller step would find the same
    // line feed again.
    for (std::size_t at = 0; (at = dos.find('\n', at)) != std::string::npos; at += 2) {
        dos.insert(at, "\r");
    }
    const auto parsed = parseMinisignSignature(dos);
    ASSERT_TRUE(std::holds_alternative<MinisignSignature>(parsed)) << refusal(parsed);
    EXPECT_EQ(keyIdText(std::get<MinisignSignature>(parsed).keyId), "B1AF0CB9CAE20C25");
    EXPECT_EQ(std::get<MinisignSignature>(parsed).trustedComment,
              "timestamp:1798850264\tfile:dat-0001.zip\thashed");
}

TEST(DatSignature, RefusesFilesThatAreNoKeyOrSignature) {
    // The third key is only two characters short, so its length alone must be enough to refuse it.
    const std::pair<std::string, std::string> keys[] = {
        {"", "it holds no key"},
        {"untrusted comment: nothing else\n", "it holds no key"},
        {withLine(kKey, 1, "RWQlDOLKuQyvsXSdrcTvX+5TOPMoD9agy8KOVvdLwEYsIc3EQsZiuk"),
         "it is no minisign public key"},
        {kKey + kKey, "it holds more than one key"},
    };
    for (const auto& [text, why] : keys) {
        const auto parsed = parseMinisignKey(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_EQ(std::get<std::string>(parsed), why) << text;
    }
    const std::pair<std::string, std::string> signatures[] = {
        {kKey, "it is no minisign signature"},
        {withLine(kSignature, 0, "a comment without its word"), "it is no minisign signature"},
        {kLegacy, "it signs the whole file (minisign -l); sign the archive without -l, hashed"},
        {withLine(kSignature, 2, "timestamp:1798850264"), "it has no trusted comment"},
        {withLine(kSignature, 3, "AAAA"), "its trusted comment is not signed"},
        {kSignature + "one line more\n", "it is no minisign signature (more than four lines)"},
    };
    for (const auto& [text, why] : signatures) {
        EXPECT_EQ(refusal(parseMinisignSignature(text)), why) << text;
    }
}

TEST(DatSignature, ChecksTheArchiveTheCommentAndTheName) {
    testing::TempFolder folder;
    folder.write("dat-0001.zip", "hi\n");
    folder.write("dat-0002.zip", "hi!\n");
    const MinisignKey k = key(kKey);
    // Gives the first line of the failure, or "" when the archive passes. The archive is the file
    // to read, while the name is what the trusted comment must say.
    const auto check = [&](const std::string& signature, const std::string& archive,
                           const std::string& name) {
        const auto parsed = parseMinisignSignature(signature);
        EXPECT_TRUE(std::holds_alternative<MinisignSignature>(parsed)) << refusal(parsed);
        const auto failed = verifyArchive(k, std::get<MinisignSignature>(parsed), archive, name);
        return failed ? failed->front() : std::string();
    };
    EXPECT_EQ(check(kSignature, "dat-0001.zip", "dat-0001.zip"), "");
    EXPECT_EQ(check(kSignature, "DAT-0001.ZIP", "DAT-0001.ZIP"), "");
    // The name fits the trusted comment here, so only the differing content can be the reason.
    EXPECT_EQ(check(kSignature, "dat-0002.zip", "dat-0001.zip"),
              "Its signature does not match it: it is not the archive the key signed.");
    // The new comment still names the right file, so the refusal must come from the signature over
    // the comment.
    EXPECT_EQ(check(withLine(kSignature, 2, "trusted comment: timestamp:1\tfile:dat-0001.zip"),
                    "dat-0001.zip", "dat-0001.zip"),
              "The trusted comment of its signature was changed after it was signed.");
    EXPECT_EQ(check(kSignature, "dat-0001.zip", "dat-0009.zip"),
              "Its signature was made for dat-0001.zip, not for dat-0009.zip.");
    MinisignKey other = k;
    // Only the ID changes and the key itself stays, so the refusal rests on comparing IDs. The
    // first byte is printed last: 0x25 ^ 1 = 0x24 turns the ending 25 into 24.
    other.id[0] ^= 1;
    const auto parsed = std::get<MinisignSignature>(parseMinisignSignature(kSignature));
    EXPECT_EQ(verifyArchive(other, parsed, "dat-0001.zip", "dat-0001.zip")->front(),
              "It is signed with another key (ID B1AF0CB9CAE20C25) than the key of DAT_KEY (ID "
              "B1AF0CB9CAE20C24).");
}

}  // namespace
}  // namespace zentis
