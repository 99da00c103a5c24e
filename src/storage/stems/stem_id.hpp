// The check a stem id passes before it is used in a file name.
#pragma once
#include <string>

namespace vm::stems {

// Refuses an empty id, ".", and one holding "/", "\", ".." or a control character (NUL
// included). Throws std::runtime_error "invalid stem_id: {id}" (the id as storage::id_text shows it).
void validate_stem_id(const std::string& stem_id);

}  // namespace vm::stems
