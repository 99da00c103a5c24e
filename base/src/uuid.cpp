/*
 * Builds version 7 UUIDs by filling all 16 bytes with random data, then overwriting some with the
 * time and the fixed bits.
 */
#include "velmaris/base/uuid.hpp"

#include <sys/random.h>

#include <chrono>
#include <stdexcept>

namespace vm {

std::array<uint8_t, 16> uuid_v7_bytes(uint64_t unix_ms) {
  std::array<uint8_t, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) throw std::runtime_error("getrandom failed");
    // getrandom may return fewer bytes than asked for, so the loop continues from there.
    got += static_cast<size_t>(n);
  }
  // Big-endian, so later times sort first by byte: b[0] takes bits 40 to 47, b[5] the lowest
  // eight, and bits from 48 up are lost.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(unix_ms >> (8 * (5 - i)));
  b[6] = static_cast<uint8_t>(0x70 | (b[6] & 0x0f));  // version 7
  b[8] = static_cast<uint8_t>(0x80 | (b[8] & 0x3f));  // RFC 4122 variant
  return b;
}

std::string uuid_text(const std::array<uint8_t, 16>& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0x0f];
  }
  return s;
}

std::string uuid_v7() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return uuid_text(uuid_v7_bytes(static_cast<uint64_t>(ms)));
}

}  // namespace vm
