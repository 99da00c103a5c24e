/*
 * Reads minisign public keys and checks signature files against them. parse_public_key yields the
 * key id and key that verify_signature needs. Verification proceeds in stages: split the file into
 * lines, decode both signatures, compare key ids, check the data, then check the trusted comment.
 * Returning normally is the sole sign of success; the failures detected here throw SignatureError,
 * so a caller must not use the data before the call has returned.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace vm::updater {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\n" gives one line, "a\n\n" two. A trailing '\r' is removed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool try_base64(std::string_view text, std::string& out) {
  // Decoded data is shorter than its Base64 text, so this size is sufficient. Line breaks inside
  // the text are ignored. After a failure the contents of `out` are not meaningful.
  out.assign(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out.resize(len);
  return true;
}

// A file given either as its text or as the Base64 of its text.
std::string file_text(std::string_view given) {
  given = trim(given);
  if (given.substr(0, 18) == "untrusted comment:") return std::string(given);
  std::string decoded;
  if (try_base64(given, decoded)) return decoded;
  return std::string(given);
}

}  // namespace

std::string base64_decode(std::string_view text) {
  std::string out;
  if (!try_base64(trim(text), out)) throw SignatureError("texte Base64 invalide");
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // The length macro counts the terminating NUL that libsodium writes, so the string is shortened
  // to the real text afterwards.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

PublicKey parse_public_key(std::string_view text) {
  // sodium_init returns 1 when the library is already initialized, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) throw SignatureError("libsodium indisponible");
  std::string raw;
  const std::string file = file_text(text);
  std::string_view key_line;
  for (auto line : lines_of(file)) {
    line = trim(line);
    // If several lines qualify, the last one is kept. With none, `key_line` stays empty and fails
    // the size test below.
    if (!line.empty() && line.substr(0, 18) != "untrusted comment:") key_line = line;
  }
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
  // before the bytes are indexed or copied.
  if (!try_base64(key_line, raw) || raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
    throw SignatureError("clé publique de mise à jour invalide");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

void verify_signature(std::string_view data, std::string_view signature, const PublicKey& key) {
  if (sodium_init() < 0) throw SignatureError("libsodium indisponible");
  const std::string file = file_text(signature);
  const auto lines = lines_of(file);
  if (lines.size() < 4 || lines[0].substr(0, 18) != "untrusted comment:" ||
      lines[2].substr(0, 17) != "trusted comment: ")
    throw SignatureError("signature de la mise à jour illisible");
  std::string sig, global;
  // A signature line holds 2 + 8 + 64 = 74 bytes; the second signature is the bare 64 bytes, with
  // no algorithm or key id.
  if (!try_base64(trim(lines[1]), sig) || sig.size() != 74 || !try_base64(trim(lines[3]), global) ||
      global.size() != crypto_sign_BYTES)
    throw SignatureError("signature de la mise à jour illisible");
  const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
  if (!prehashed && !(sig[0] == 'E' && sig[1] == 'd')) throw SignatureError("signature de la mise à jour illisible");
  // Comparing ids first lets a signature from another key be reported as such, not as damaged
  // data. The id proves nothing by itself; the checks below do.
  if (std::memcmp(sig.data() + 2, key.key_id.data(), 8) != 0)
    throw SignatureError("la mise à jour est signée par une autre clé que celle de Velmaris");

  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig.data() + 10);
  int verified;
  if (prehashed) {
    // The digest must have the full 64 bytes and no key, as the signer computed it, or
    // verification fails.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                           key.key.data());
  }
  if (verified != 0) throw SignatureError("la signature de la mise à jour ne correspond pas à son contenu");

  // The trusted comment is signed together with the signature.
  std::string signed_comment(sig.data() + 10, crypto_sign_BYTES);
  // The comment text is appended without trimming, because its bytes are what was signed; even a
  // removed trailing space would make the check fail.
  signed_comment += lines[2].substr(17);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    throw SignatureError("le commentaire signé de la mise à jour ne correspond pas à sa signature");
}

}  // namespace vm::updater
