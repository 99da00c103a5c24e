/*
 * Copies the fields of a JSON argument value into typed C++ variables and reports the first fault
 * together with the place where it occurred. A caller hands read_record a list of ArgField
 * entries, each tying a key to a target, and the constructors here pick the reader that suits the
 * target's type. read_record takes an object, or an array where the record permits one, and passes
 * the fields it finds through read_field, which puts the key in front of the fault's path as
 * errors climb out of nested values.
 */
#include "velmaris/host/arg_fields.hpp"

#include <cstring>
#include <stdexcept>

namespace vm::host {

namespace {

std::string text_of(const Json& v) {
  if (!v.is_string()) throw JsonError("invalid type: " + json_type_text(v) + ", expected a string");
  return v.get<std::string>();
}

bool boolean_of(const Json& v) {
  if (!v.is_boolean()) throw JsonError("invalid type: " + json_type_text(v) + ", expected a boolean");
  return v.get<bool>();
}

// Integers pass as well as floating-point numbers, so 3 reads as 3.0; one beyond 2^53 may be
// rounded.
double number_of(const Json& v) {
  if (!v.is_number()) throw JsonError("invalid type: " + json_type_text(v) + ", expected f64");
  return v.get<double>();
}

// Fields a sequence must hold before the first one it may leave out.
std::size_t required_in_sequence(std::initializer_list<ArgField> fields) {
  // Only Optional stops the count: Required, Required, Optional gives 2, so read_record takes
  // arrays of 2 or 3 elements.
  std::size_t n = 0;
  for (const ArgField& f : fields) {
    if (f.presence == Presence::Optional) break;
    ++n;
  }
  return n;
}

// Reads one field; a fault becomes a FieldError whose path starts with the field's key.
void read_field(const ArgField& f, const Json& value) {
  try {
    f.read(value);
  } catch (const FieldError& e) {
    // `size` with the inner path `width` becomes `size.width`, while `items` with `[2]` becomes
    // `items[2]` without a dot.
    throw FieldError(e.what(), std::string(f.key) + (e.path.empty() || e.path[0] == '[' ? "" : ".") + e.path);
  } catch (const JsonError& e) {
    throw FieldError(e.what(), f.key);
  }
}

}  // namespace

uint32_t read_u32(const Json& v) {
  if (v.is_number_integer()) {
    // The JSON library stores signed and unsigned integers apart, so each is checked in its own
    // type before the cast. -1 and 4294967296 fail here as values; 1.0 fails below as a type.
    const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= UINT32_MAX
                                             : v.get<int64_t>() >= 0 && v.get<int64_t>() <= int64_t(UINT32_MAX);
    if (!fits) throw JsonError("invalid value: integer `" + v.dump() + "`, expected u32");
    return static_cast<uint32_t>(v.is_number_unsigned() ? v.get<uint64_t>() : uint64_t(v.get<int64_t>()));
  }
  throw JsonError("invalid type: " + json_type_text(v) + ", expected u32");
}

std::vector<std::string> read_string_list(const Json& v) { return read_list(v, text_of); }

ArgField::ArgField(const char* key, std::string& target, Presence presence)
    : ArgField(key, target, text_of, presence) {}
ArgField::ArgField(const char* key, bool& target, Presence presence) : ArgField(key, target, boolean_of, presence) {}
ArgField::ArgField(const char* key, double& target, Presence presence) : ArgField(key, target, number_of, presence) {}
ArgField::ArgField(const char* key, uint32_t& target, Presence presence) : ArgField(key, target, read_u32, presence) {}
ArgField::ArgField(const char* key, std::vector<std::string>& target, Presence presence)
    : ArgField(key, target, read_string_list, presence) {}
// In an object read_record already skips a null for an Optional field, so the null branch matters
// for arrays, where it clears the target.
ArgField::ArgField(const char* key, std::optional<std::string>& target)
    : ArgField(key, target,
               [](const Json& v) { return v.is_null() ? std::nullopt : std::optional<std::string>(text_of(v)); },
               Presence::Optional) {}

void read_record(const Json& v, const ArgRecord& record, std::initializer_list<ArgField> fields) {
  // A repeated key is a mistake in the calling code, not in the input, hence logic_error instead
  // of JsonError.
  for (auto a = fields.begin(); a != fields.end(); ++a)
    for (auto b = fields.begin(); b != a; ++b)
      if (std::strcmp(a->key, b->key) == 0)
        throw std::logic_error(std::string("field `") + a->key + "` listed twice in struct " + record.name);

  const std::string name = std::string("struct ") + record.name;
  if (v.is_object()) {
    // Targets are written as the loop goes, so a fault in a later field leaves earlier ones
    // already changed. Keys that match no field are ignored.
    for (const ArgField& f : fields) {
      auto it = v.find(f.key);
      const bool absent = it == v.end() || (f.presence != Presence::Required && it->is_null());
      if (absent) {
        if (f.presence == Presence::Required) throw FieldError(std::string("missing field `") + f.key + "`", f.key);
        continue;
      }
      read_field(f, *it);
    }
    return;
  }
  if (record.sequence_form && v.is_array()) {
    if (v.size() < required_in_sequence(fields) || v.size() > fields.size())
      throw JsonError("invalid length " + std::to_string(v.size()) + ", expected " + name + " with " +
                      std::to_string(fields.size()) + " elements");
    std::size_t i = 0;
    for (const ArgField& f : fields) {
      if (i == v.size()) break;
      read_field(f, v[i++]);
    }
    return;
  }
  throw JsonError("invalid type: " + json_type_text(v) + ", expected " + name);
}

}  // namespace vm::host
