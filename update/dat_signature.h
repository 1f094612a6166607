// Signed DAT archives: a DAT archive proves who made it with a detached minisign signature that
// lies beside it on the server, dat-NNNN.SIG for dat-NNNN.ZIP, made by the server's operator with
//     minisign -S -s SECRET.KEY -m dat-NNNN.zip -x dat-NNNN.sig
// and checked here against the public key the setting DAT_KEY names (minisign -G writes it).
//
// The files are minisign's own. The public key: an optional line "untrusted comment: ...", then
// the base64 of "Ed", the 8-byte key ID and the 32-byte Ed25519 key. The signature: a line
// "untrusted comment: ...", the base64 of "ED", the key ID and the 64-byte Ed25519 signature of
// the archive's BLAKE2b-512 hash, a line "trusted comment: ..." and the base64 of the 64-byte
// signature of the first signature followed by the trusted comment's text. The arithmetic is
// libsodium's; nothing here is cryptography of its own. The untrusted comments are never read.
//
// The trusted comment minisign writes names the file signed ("file:dat-0006.zip"); when it names
// one, it must be the archive fetched, so an old archive signed long ago cannot be served under a
// newer number.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app.h"

namespace zentis {

// The extension of the signature file beside each archive on the server.
inline constexpr const char* kSignatureExtension = ".sig";

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

// The key of a public key file, or why it is none.
std::variant<MinisignKey, std::string> parseMinisignKey(std::string_view text);

// The parts of a signature file, or why it is none. A signature of the whole file (minisign -l,
// "Ed") is refused: it would need the whole archive in memory.
std::variant<MinisignSignature, std::string> parseMinisignSignature(std::string_view text);

// The key ID as minisign prints it: 16 hex digits, the last byte first.
std::string keyIdText(const std::array<std::uint8_t, 8>& id);

// Checks that the DOS file `archive` is what `signature` signed with `key`: nullopt when it is,
// else the lines that say why not. `archiveName` is the name the server gave it.
std::optional<std::vector<std::string>> verifyArchive(const MinisignKey& key,
                                                      const MinisignSignature& signature,
                                                      const std::string& archive,
                                                      const std::string& archiveName);

// When DAT_KEY is set: fetches the signature of `archive` (already fetched) from the DAT server
// through WGET.EXE and checks the archive with it. Empty when the archive may be extracted (it is
// signed, or no key is set); else the reason lines. The signature file does not stay.
std::vector<std::string> checkArchiveSignature(App& app, const std::string& archive);

// For the screen of a set obtained while DAT_KEY is set (so its archive's signature was checked):
// the line that says so, with the key's ID. Empty when no key is set.
std::vector<std::string> verifiedNote(const App& app);

}  // namespace zentis
