// Checking a DAT archive's minisign signature with libsodium (see dat_signature.h).
#include "update/dat_signature.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dos/names.h"
#include "host/entries.h"
#include "host/fd.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "host/work_files.h"
#include "update/listing.h"
#include "update/reason.h"

namespace zentis {

namespace {

// No key or signature file is anywhere near this large; a larger one is no such file.
constexpr std::size_t kMostSignatureFile = 8192;

// The lines of `text`, each without its line end (LF or CR LF).
std::vector<std::string_view> linesOf(std::string_view text) {
    // The views point into the caller's text, so that text must outlive them. A final line end
    // adds no empty line, but blank lines do count: "a\r\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool sodiumReady() {
    // The static runs sodium_init once, at the first call, and keeps its result. It returns 0 when
    // it set the library up and 1 when that was done before, so only a negative value is a
    // failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The bytes of a base64 line when it decodes to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decoded(std::string_view line, std::size_t size) {
    if (!sodiumReady()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(size);
    std::size_t length = 0;
    const char* end = nullptr;
    // Three checks make the match exact. The call fails when the line holds more than `size`
    // bytes, `length` catches a line with fewer, and `end` catches a line where decoding stopped
    // early, such as one with a blank after the base64. The ORIGINAL variant expects its padding:
    // 74 bytes are 100 characters, the last one '='.
    if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size || end != line.data() + line.size()) {
        return std::nullopt;
    }
    return bytes;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The blank at the end belongs to the prefix: what follows it is the signed text, byte for byte,
// so a blank left over would make the check of the global signature fail.
constexpr std::string_view kTrusted = "trusted comment: ";

// Opens a DOS file of the drives to read: beneath its drive, a regular file only.
dos::host::Fd openRegular(const std::string& dosName, struct stat& info) {
    const dos::Resolved resolved = dos::resolve(dosName);
    if (resolved.status != dos::Lookup::Found) {
        // The callers put strerror(errno) into their messages, so a name that does not resolve
        // needs an errno of its own here.
        errno = ENOENT;
        return {};
    }
    dos::host::Fd fd = dos::host::openToRead(resolved, info);
    if (fd && !S_ISREG(info.st_mode)) {
        errno = EISDIR;
        return {};
    }
    return fd;
}

// A small DOS file whole; nullopt with errno set when it cannot be read or is larger than `most`.
std::optional<std::string> readSmallFile(const std::string& dosName, std::size_t most) {
    struct stat info {};
    const dos::host::Fd fd = openRegular(dosName, info);
    if (!fd) {
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return text;
        }
        text.append(buf, static_cast<std::size_t>(n));
        // Tested after each block, so `text` passes the limit by at most one buffer of 4096 bytes,
        // however long the file is. With a limit of 8192, a file of exactly 8192 bytes is still
        // accepted.
        if (text.size() > most) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
}

// The BLAKE2b-512 hash of a DOS file, as minisign hashes what it signs; nullopt with errno set.
std::optional<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>> hashOf(
    const std::string& dosName) {
    struct stat info {};
    const dos::host::Fd fd = openRegular(dosName, info);
    if (!fd || !sodiumReady()) {
        return std::nullopt;
    }
    crypto_generichash_state state;
    // No key and the full 64 bytes of output: another length would give a different hash, not a
    // shorter piece of this one, and no signature would match.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // The archive passes through one buffer of 65536 bytes, so its size does not matter to the
    // memory used.
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        crypto_generichash_update(&state, buf.data(), static_cast<unsigned long long>(n));
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

// The value of the field "file:" of a trusted comment minisign wrote, fields parted by tabs.
std::optional<std::string_view> signedFileName(std::string_view comment) {
    while (true) {
        const std::size_t tab = comment.find('\t');
        // Without a tab, substr takes all that is left, so the last field is tested before the
        // loop gives up. In "timestamp:1<tab>file:dat-0006.zip<tab>hashed" the second round finds
        // the field and returns "dat-0006.zip", a view into `comment`.
        const std::string_view field = comment.substr(0, tab);
        if (field.starts_with("file:")) {
            return field.substr(5);
        }
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        comment.remove_prefix(tab + 1);
    }
}

CommandLine eraseLine(const std::string& name) {
    return CommandLine("ERASE ").addLiteral(name);
}

}  // namespace

std::string keyIdText(const std::array<std::uint8_t, 8>& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Counts from 7 down to 0. The test comes before the decrement, so the unsigned index does not
    // wrap inside the body. An ID whose last byte is 0x0F begins with "0F".
    for (std::size_t i = id.size(); i-- > 0;) {
        text += kDigits[id[i] >> 4];
        text += kDigits[id[i] & 15];
    }
    return text;
}

std::variant<MinisignKey, std::string> parseMinisignKey(std::string_view text) {
    std::vector<std::string_view> lines = linesOf(text);
    std::size_t at = 0;
    // The comment line is optional here, so a file that holds just the base64 line is accepted
    // too.
    if (at < lines.size() && lines[at].starts_with(kUntrusted)) {
        ++at;
    }
    while (at < lines.size() && lines[at].empty()) {
        ++at;
    }
    if (at >= lines.size()) {
        return std::string("it holds no key");
    }
    // 42 bytes are the 2 letters of the kind, the 8 of the key ID and the 32 of the key. The exact
    // length is what makes the fixed offsets below valid.
    const auto bytes = decoded(lines[at], 42);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::string("it is no minisign public key");
    }
    // Blank lines after the key are harmless; anything else is refused, so there is no doubt about
    // which key is used.
    for (std::size_t i = at + 1; i < lines.size(); ++i) {
        if (!lines[i].empty()) {
            return std::string("it holds more than one key");
        }
    }
    MinisignKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

std::variant<MinisignSignature, std::string> parseMinisignSignature(std::string_view text) {
    const std::vector<std::string_view> lines = linesOf(text);
    // The four lines are found by position, so unlike in a key file the untrusted comment must be
    // there, and no blank line may stand between them.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted)) {
        return std::string("it is no minisign signature");
    }
    for (std::size_t i = 4; i < lines.size(); ++i) {
        if (!lines[i].empty()) {
            return std::string("it is no minisign signature (more than four lines)");
        }
    }
    // 2 letters of the kind, 8 bytes of key ID and 64 of signature: 74 in all.
    const auto first = decoded(lines[1], 74);
    if (!first) {
        return std::string("it is no minisign signature");
    }
    // Told apart from other unknown kinds only so that the message can say how to sign instead.
    if ((*first)[0] == 'E' && (*first)[1] == 'd') {
        return std::string(
            "it signs the whole file (minisign -l); sign the archive without -l, hashed");
    }
    if ((*first)[0] != 'E' || (*first)[1] != 'D') {
        return std::string("it is no minisign signature of a kind this program knows");
    }
    if (!lines[2].starts_with(kTrusted)) {
        return std::string("it has no trusted comment");
    }
    const auto global = decoded(lines[3], 64);
    if (!global) {
        return std::string("its trusted comment is not signed");
    }
    MinisignSignature sig;
    std::memcpy(sig.keyId.data(), first->data() + 2, sig.keyId.size());
    std::memcpy(sig.signature.data(), first->data() + 10, sig.signature.size());
    // Copied out of the view, so the result does not depend on `text` staying alive. linesOf has
    // already taken off a CR, which is therefore not part of the text checked.
    sig.trustedComment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(sig.globalSignature.data(), global->data(), sig.globalSignature.size());
    return sig;
}

std::optional<std::vector<std::string>> verifyArchive(const MinisignKey& key,
                                                      const MinisignSignature& signature,
                                                      const std::string& archive,
                                                      const std::string& archiveName) {
    // The ID is only a label and neither signature covers it. Comparing it first gives a clearer
    // message than the failed check that another key would lead to.
    if (signature.keyId != key.id) {
        return std::vector<std::string>{
            "It is signed with another key (ID " + keyIdText(signature.keyId) +
            ") than the key of DAT_KEY (ID " + keyIdText(key.id) + ")."};
    }
    const auto hash = hashOf(archive);
    if (!hash) {
        return std::vector<std::string>{"The archive cannot be read to check its signature (" +
                                        std::string(std::strerror(errno)) + ")."};
    }
    // The message signed is the 64-byte hash, not the archive itself. libsodium returns 0 only
    // when the signature holds.
    if (crypto_sign_verify_detached(signature.signature.data(), hash->data(), hash->size(),
                                    key.key.data()) != 0) {
        return std::vector<std::string>{
            "Its signature does not match it: it is not the archive the key signed."};
    }
    // The global signature covers the 64 signature bytes followed directly by the comment's text,
    // so a comment of 50 characters makes 114 bytes. This ties the comment to this one signature:
    // it cannot be moved to another.
    std::vector<std::uint8_t> signedComment(signature.signature.begin(), signature.signature.end());
    signedComment.insert(signedComment.end(), signature.trustedComment.begin(),
                         signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), signedComment.data(),
                                    signedComment.size(), key.key.data()) != 0) {
        return std::vector<std::string>{
            "The trusted comment of its signature was changed after it was signed."};
    }
    // Must come after the check above, since only then is the file name known to be the signer's.
    // A comment without a "file:" field passes.
    if (const auto file = signedFileName(signature.trustedComment);
        file && !dos::sameName(*file, archiveName)) {
        return std::vector<std::string>{"Its signature was made for " +
                                        std::string(file->substr(0, 40)) + ", not for " +
                                        archiveName + "."};
    }
    return std::nullopt;
}

std::vector<std::string> checkArchiveSignature(App& app, const std::string& archive) {
    const std::string& keyFile = app.settings.datKey;
    if (keyFile.empty()) {
        return {};
    }
    // Read first: without its key no signature is worth fetching.
    const auto keyText = readSmallFile(keyFile, kMostSignatureFile);
    if (!keyText) {
        return {"The key " + dos::host::shortName(keyFile, 40) +
                " that DAT_KEY names cannot be read (" + std::strerror(errno) + ")."};
    }
    const auto parsedKey = parseMinisignKey(*keyText);
    if (const auto* why = std::get_if<std::string>(&parsedKey)) {
        return {"The key " + dos::host::shortName(keyFile, 40) +
                " that DAT_KEY names cannot be used: " + *why + "."};
    }

    // "dat-0006.zip" becomes "dat-0006.sig"; a name without a dot is kept whole and gets the
    // extension added.
    const std::string sigName = archive.substr(0, archive.rfind('.')) + kSignatureExtension;
    Commands& commands = app.commands;
    dos::host::removeOnEnd(sigName);
    // Whether the fetch worked is judged below only by the file being there, so a signature left
    // from an earlier run would pass for the new one. That is also why the erasing is checked and
    // not assumed.
    if (commands.fileExists(sigName)) {
        commands.runCommand(eraseLine(sigName));
        if (commands.fileExists(sigName)) {
            return {"An earlier " + sigName + " cannot be erased."};
        }
    }
    // kDatFolder begins and ends with a slash, so it joins the host and the file name as it
    // stands.
    commands.runCommand(
        CommandLine("wget ftp://" + app.settings.datHost + kDatFolder).addLiteral(sigName));
    std::vector<std::string> reason;
    if (!commands.fileExists(sigName)) {
        reason = {"Its signature " + sigName + " was not received from " +
                  datServerAddress(app.settings.datHost) + "; DAT_KEY asks for one."};
        for (const std::string& line : fetcherLines()) {
            if (reason.size() < kReasonRows) {
                reason.push_back(line);
            }
        }
        return reason;
    }
    const auto sigText = readSmallFile(sigName, kMostSignatureFile);
    // The text is in memory by now, so the file can go before any of the exits below.
    commands.runCommand(eraseLine(sigName));
    if (!sigText) {
        return {"Its signature " + sigName + " cannot be read (" + std::strerror(errno) + ")."};
    }
    const auto parsedSig = parseMinisignSignature(*sigText);
    if (const auto* why = std::get_if<std::string>(&parsedSig)) {
        return {"Its signature " + sigName + " cannot be used: " + *why + "."};
    }
    // Both variants hold their parsed structs here, as the string cases have returned above. The
    // archive is stored under the name it was fetched by, so one name serves as both the file to
    // hash and the name to compare.
    if (auto failed = verifyArchive(std::get<MinisignKey>(parsedKey),
                                    std::get<MinisignSignature>(parsedSig), archive, archive)) {
        return *failed;
    }
    return {};
}

std::vector<std::string> verifiedNote(const App& app) {
    const std::string& keyFile = app.settings.datKey;
    if (keyFile.empty()) {
        return {};
    }
    std::string id;
    // The key file is read again just for the ID. If that fails now, the line is still returned,
    // only without the ID, because the check itself was made earlier.
    if (const auto text = readSmallFile(keyFile, kMostSignatureFile)) {
        if (const auto key = parseMinisignKey(*text); std::holds_alternative<MinisignKey>(key)) {
            id = " (key ID " + keyIdText(std::get<MinisignKey>(key).id) + ")";
        }
    }
    return {"Its signature was checked with " + dos::host::shortName(keyFile, 40) + id + "."};
}

}  // namespace zentis
