// Strict JSON reading and compact writing on top of nlohmann::ordered_json.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vm {

using Json = nlohmann::ordered_json;

// Raised by the strict reader; what() is a short English text naming the fault
// (for example "duplicate key `a` at line 1 column 12" or "trailing characters at line 1 column 5").
struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses one JSON document. Refuses duplicate object keys, trailing non-space text,
// comments and invalid UTF-8. Key order is kept.
Json parse_json_strict(std::string_view text);

// Compact text: no spaces, keys in insertion order, non-finite numbers written as null,
// invalid UTF-8 in strings replaced by U+FFFD.
std::string to_compact(const Json& value);

// Field readers for argument and wire objects. Each throws JsonError with the texts:
//   missing key    -> "missing field `key`"
//   wrong type     -> "invalid type: <found>, expected <expected>" (found: "string \"x\"", "integer `3`",
//                     "floating point `1.5`", "boolean `true`", "null", "map", "sequence")
// so that callers can embed the text in their own error messages.
std::string json_type_text(const Json& value);  // the <found> part above
const Json& require_field(const Json& object, std::string_view key);  // object must be an object
std::string read_string(const Json& object, std::string_view key);
bool read_bool(const Json& object, std::string_view key);
double read_number(const Json& object, std::string_view key);  // integers accepted
int64_t read_int(const Json& object, std::string_view key);     // a float with a fraction is refused
uint64_t read_uint(const Json& object, std::string_view key);   // negative refused
const Json& read_object(const Json& object, std::string_view key);  // expected "a map"
const Json& read_array(const Json& object, std::string_view key);   // expected "a sequence"
// Optional forms: a missing key or a null value gives std::nullopt; a wrong type still throws.
std::optional<std::string> read_opt_string(const Json& object, std::string_view key);
std::optional<double> read_opt_number(const Json& object, std::string_view key);
std::optional<int64_t> read_opt_int(const Json& object, std::string_view key);
std::optional<bool> read_opt_bool(const Json& object, std::string_view key);
std::optional<uint64_t> read_opt_uint(const Json& object, std::string_view key);
// Refuses any key of `object` that is not listed (for wire records with a closed set of keys).
void refuse_unknown_keys(const Json& object, std::initializer_list<std::string_view> known);

}  // namespace vm
