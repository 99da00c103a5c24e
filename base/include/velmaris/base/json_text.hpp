// Compact JSON text written straight into a byte buffer, the same text to_compact writes for the
// same value: for large answers (query results) written without building a Json tree first.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace vm {

using JsonText = std::vector<std::uint8_t>;

void append_raw(JsonText& out, std::string_view text);           // already JSON (punctuation, keys)
void append_json_string(JsonText& out, std::string_view text);   // invalid UTF-8 -> U+FFFD
void append_json_number(JsonText& out, std::int64_t value);
void append_json_number(JsonText& out, double value);            // non-finite -> null

}  // namespace vm
