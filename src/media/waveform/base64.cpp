/*
 * Turns bytes into padded Base64 text and back. Both directions rest on one alphabet, which the
 * decoder reads through a reverse table built at compile time. Decoding checks symbols, then
 * length, then leftover bits, and gives either all the bytes or a fault text.
 */
#include "media/waveform/base64.hpp"

#include <array>
#include <cstdint>

namespace vm::waveform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  // -1 marks a byte outside the alphabet; "=" is one of them, so padding in the wrong place is
  // caught by the symbol check.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The 8 bits fill one symbol and the top of a second, whose low four bits stay 0: "M" (0x4D)
    // becomes "TQ==".
    const uint32_t v = uint32_t(p[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, std::string& error) {
  // Padding: at most two "=" and only at the very end of a length that is a multiple of 4.
  std::size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  // A third "=" stays in the body and is reported there as invalid padding.
  const std::string_view body = text.substr(0, text.size() - pad);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (kTable[c] < 0) {
      error = c == '=' ? "Invalid padding"
                       : "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".";
      return std::nullopt;
    }
  }
  if (text.size() % 4 != 0) {
    error = pad > 0 ? "Invalid padding" : "Invalid input length.";
    return std::nullopt;
  }
  if (body.size() % 4 == 1) {
    error = "Invalid input length.";
    return std::nullopt;
  }
  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : body) {
    // Old bits are never masked off: they leave at the top of the 32 bits, and at most 12 are
    // needed at a time.
    acc = (acc << 6) | static_cast<uint32_t>(kTable[c]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits left over must be 0, so that a byte string has one accepted text: "TQ==" gives "M", while
  // "TR==" leaves 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const std::size_t last = body.size() - 1;
    error = "Invalid last symbol " + std::to_string(static_cast<unsigned char>(body[last])) + ", offset " +
            std::to_string(last) + ".";
    return std::nullopt;
  }
  return out;
}

}  // namespace vm::waveform
