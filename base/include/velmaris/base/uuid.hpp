// Time-ordered identifiers: UUID version 7 (48-bit Unix milliseconds, version, 74 random bits),
// in lower-case hyphenated text.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace vm {

// The 16 bytes of a version 7 UUID for the given Unix time in milliseconds.
std::array<uint8_t, 16> uuid_v7_bytes(uint64_t unix_ms);
// "0190f3c4-5b7e-7a12-9c3d-1e2f3a4b5c6d" for the current time.
std::string uuid_v7();
std::string uuid_text(const std::array<uint8_t, 16>& bytes);

}  // namespace vm
