// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding) for peak tiles, whose
// decoding faults are reported to the caller in words.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vm::waveform {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or the fault in `error`: "Invalid symbol {byte}, offset {i}.",
// "Invalid input length.", "Invalid last symbol {byte}, offset {i}." (bits left over, the
// encoding is not canonical) or "Invalid padding".
std::optional<std::string> base64_decode(std::string_view text, std::string& error);

}  // namespace vm::waveform
