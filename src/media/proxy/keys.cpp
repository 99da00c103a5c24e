/*
 * Derives cache keys by hashing the source's resolved path, modification time and size, read
 * afresh from the file system on each call. The source key is the base: the video-only and remux
 * keys hash it again behind a prefix of their own, so different renditions of one source get
 * different keys. File contents are not read, so the cost of a key does not grow with the length
 * of the video.
 */
#include "media/proxy/keys.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "media/proxy/error.hpp"
#include "velmaris/base/text.hpp"

namespace vm::proxy {

namespace {

std::string hex(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    // High nibble first: byte 0x3a becomes "3a".
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

// Fed piece by piece: the key text is never built whole.
class Sha256 {
 public:
  Sha256() { crypto_hash_sha256_init(&state_); }
  Sha256& add(std::string_view s) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return *this;
  }
  // Finalising uses up the hash state, so call this once and add nothing afterwards.
  std::string hex_digest() {
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, out);
    return hex(out, sizeof out);
  }

 private:
  crypto_hash_sha256_state state_;
};

// A time before the epoch becomes 0, since a negative value would wrap to a huge number in the
// unsigned cast.
uint64_t mtime_secs(const struct stat& st) { return st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0; }

}  // namespace

std::string sha256_hex(std::string_view text) { return Sha256().add(text).hex_digest(); }

std::string compute_source_key(const std::string& path) {
  // Links and relative parts are resolved first, so two spellings of one path share a key.
  // realpath allocates the buffer, hence the free.
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
  if (!canonical) throw ProxyError("canonicalize: " + os_error_text(errno));
  struct stat st {};
  if (::stat(canonical.get(), &st) != 0) throw ProxyError("metadata: " + os_error_text(errno));
  // Linux file systems always keep a modification time, so "modified: {}" cannot arise here.
  const std::string secs = std::to_string(mtime_secs(st));
  const std::string size = std::to_string(static_cast<uint64_t>(st.st_size));
  return Sha256().add(lossy_utf8(canonical.get())).add(":").add(secs).add(":").add(size).hex_digest();
}

std::string compute_playback_key(const std::string& path, bool video_only) {
  std::string key = compute_source_key(path);
  if (!video_only) return key;
  return Sha256().add("video-only-proxy1:").add(key).hex_digest();
}

std::string compute_remux_key(const std::string& path, const std::vector<StemInput>& stems) {
  const std::string source = compute_source_key(path);
  std::vector<std::string> texts;
  texts.reserve(stems.size());
  for (const auto& stem : stems) {
    struct stat st {};
    uint64_t secs = 0, size = 0;
    if (::stat(stem.path.c_str(), &st) == 0) {
      secs = mtime_secs(st);
      size = static_cast<uint64_t>(st.st_size);
    }
    texts.push_back(stem.stem_id + ":" + std::to_string(secs) + ":" + std::to_string(size));
  }
  std::sort(texts.begin(), texts.end());  // byte order: the stems' order does not matter
  Sha256 h;
  h.add("remux4:").add(source);
  // With stem texts a:5:10 and b:7:20, the text hashed after the source key is |a:5:10|b:7:20.
  for (const auto& t : texts) h.add("|").add(t);
  return h.hex_digest();
}

std::string compute_playback_remux_key(const std::string& path, const std::vector<StemInput>& stems,
                                       bool video_only) {
  if (!video_only) return compute_remux_key(path, stems);
  return Sha256().add("video-only-remux1:").add(compute_source_key(path)).hex_digest();
}

}  // namespace vm::proxy
