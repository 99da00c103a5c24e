// The check a stem id passes before it is used in a file name.
#pragma once
#include <string>

namespace vm::stems {

// Refuses an empty id or one holding "/", "\" or "..". Throws std::runtime_error
// "invalid stem_id: {id}".
void validate_stem_id(const std::string& stem_id);

}  // namespace vm::stems
