// An unsigned 32-bit integer read from JSON with the argument reader's texts.
#pragma once
#include <cstdint>

#include "velmaris/base/json.hpp"

namespace vm::media_text {

// A number that isn't held as an integer, such as 3.5 or a quoted "3", falls through to the type
// error below and is never rounded or parsed.
inline uint32_t json_u32(const Json& v) {
  if (v.is_number_integer()) {
    // The signed form can be negative, so both ends are checked there. 4294967295 passes, while
    // 4294967296 and -1 throw, so the cast below loses nothing.
    const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= UINT32_MAX
                                             : v.get<int64_t>() >= 0 && v.get<int64_t>() <= int64_t(UINT32_MAX);
    if (!fits) throw JsonError("invalid value: integer `" + v.dump() + "`, expected u32");
    return static_cast<uint32_t>(v.is_number_unsigned() ? v.get<uint64_t>() : uint64_t(v.get<int64_t>()));
  }
  throw JsonError("invalid type: " + json_type_text(v) + ", expected u32");
}

inline uint32_t json_u32_field(const Json& object, const char* key) { return json_u32(require_field(object, key)); }

}  // namespace vm::media_text
