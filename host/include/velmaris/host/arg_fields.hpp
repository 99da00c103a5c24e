// A declarative reader for the records commands take as arguments: each record lists its fields
// once, in order, with where each value goes, and the reader words every fault as the strict
// reader does:
//   not a record       -> "invalid type: <found>, expected struct <Name>"
//   missing field      -> "missing field `key`"
//   wrong type         -> "invalid type: <found>, expected <expected>"
//   u32 out of range   -> "invalid value: integer `n`, expected u32"
//   sequence form      -> "invalid length n, expected struct <Name> with <fields> elements"
// It throws vm::JsonError, which Invocation::read quotes in the dispatcher's text
// "invalid args `{key}` for command `{name}`: {message}". Keys a record does not list are ignored.
// A fault inside a field is a FieldError, which also tells where the value sits ("takes[2].gain"),
// for callers that must name the field to the user.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::host {

// A fault of one field of a record: what() is the reader's text above; `path` names the field
// from the outermost record read ("durationSec", "takes[2].gain", "stemMix.stems[0].volume").
struct FieldError : JsonError {
  FieldError(const std::string& text, std::string path) : JsonError(text), path(std::move(path)) {}
  std::string path;
};

// ---------------------------------------------------------------------------------------------
// Value readers (each throws vm::JsonError with the texts above)

// An unsigned 32-bit integer: "invalid value: integer `n`, expected u32" for a negative or too
// large integer, "invalid type: <found>, expected u32" for anything else (fractions included).
uint32_t read_u32(const Json& v);
// A sequence of texts: "invalid type: <found>, expected a sequence", then "invalid type: <found>,
// expected a string" for the first element that is not a text.
std::vector<std::string> read_string_list(const Json& v);
// A sequence read element by element with `element`.
template <class F>
auto read_list(const Json& v, F element) -> std::vector<decltype(element(std::declval<const Json&>()))> {
  if (!v.is_array()) throw JsonError("invalid type: " + json_type_text(v) + ", expected a sequence");
  std::vector<decltype(element(std::declval<const Json&>()))> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    const std::string at = "[" + std::to_string(out.size()) + "]";
    try {
      out.push_back(element(item));
    } catch (const FieldError& e) {
      throw FieldError(e.what(), at + (e.path.empty() || e.path[0] == '[' ? "" : ".") + e.path);
    } catch (const JsonError& e) {
      throw FieldError(e.what(), at);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Records

enum class Presence {
  Required,       // a map must hold the key (null is read as a value); a sequence must hold it
  Optional,       // a missing or null key leaves the target as it is; a sequence may end before
                  // it (leaving it and every later field out)
  OptionalInMap,  // Optional in a map; in a sequence as Required
};

// One field: its key and how its value reaches the target. The target's own value is the
// default an absent optional field keeps.
struct ArgField {
  ArgField(const char* key, std::string& target, Presence presence = Presence::Required);
  ArgField(const char* key, bool& target, Presence presence = Presence::Required);
  ArgField(const char* key, double& target, Presence presence = Presence::Required);  // any number
  ArgField(const char* key, uint32_t& target, Presence presence = Presence::Required);
  ArgField(const char* key, std::vector<std::string>& target, Presence presence = Presence::Required);
  ArgField(const char* key, std::optional<std::string>& target);  // Optional; absent or null is nullopt
  // Any other value, read with `reader` (which throws vm::JsonError / std::exception).
  template <class T, class F>
  ArgField(const char* key, T& target, F reader, Presence presence = Presence::Required)
      : key(key), presence(presence), read([&target, reader](const Json& v) { target = reader(v); }) {}

  const char* key;
  Presence presence;
  std::function<void(const Json&)> read;
};

// How a record may be written.
struct ArgRecord {
  const char* name;             // quoted as "struct <name>"
  bool sequence_form = false;   // also accepted as the sequence of its field values, in order
};

// Reads `v` into the fields' targets, field by field in the listed order; the first fault
// throws. A key listed twice is a programming error (std::logic_error).
void read_record(const Json& v, const ArgRecord& record, std::initializer_list<ArgField> fields);

}  // namespace vm::host
