// UTF-8 decoding shared by the text and JSON helpers (not a public header).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vm::detail {

struct Utf8Step {
  size_t len;     // bytes of the sequence, or of the maximal invalid subpart when !ok
  bool ok;
  uint32_t cp;    // the code point when ok
};

// Decodes the sequence starting at s[i] after the well-formed byte table of Unicode
// (no overlongs, no surrogates, nothing above U+10FFFF). An invalid start yields the
// maximal subpart: the longest prefix that could still have begun a valid sequence.
inline Utf8Step next_utf8(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, true, c};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {k, false, 0};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return {k, false, 0};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {need + 1, true, cp};
}

}  // namespace vm::detail
