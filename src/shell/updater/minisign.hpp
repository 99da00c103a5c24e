// Signatures in the minisign format, checked with libsodium's Ed25519.
//
// Public key: the Base64 text of a minisign public-key file ("untrusted comment: ..." then the key
// line), or the key line alone: Base64 of "Ed", an 8-byte key id and the 32-byte key.
// Signature: the Base64 text of a minisign signature file, or the file's text itself:
//   untrusted comment: <text>
//   <Base64 of "Ed" or "ED", the 8-byte key id, the 64-byte signature>
//   trusted comment: <text>
//   <Base64 of the 64-byte signature of (signature bytes + trusted comment text)>
// "ED" signs the BLAKE2b-512 digest of the data, "Ed" the data itself.
#pragma once
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vm::updater {

struct SignatureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Throws SignatureError ("clé publique de mise à jour invalide").
PublicKey parse_public_key(std::string_view text);

// Throws SignatureError naming what failed: an unreadable signature, another key, or data that
// does not match.
void verify_signature(std::string_view data, std::string_view signature, const PublicKey& key);

// Standard Base64 with padding; nullopt-like failure reported as SignatureError.
std::string base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace vm::updater
