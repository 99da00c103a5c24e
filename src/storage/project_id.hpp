// The project id guard: an id becomes a path component (recordings, stems, clips, waveform and
// thumbnail caches) only once it has passed this rule.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vm::storage {

// One plain path component that cannot name its parent or its own folder: not empty, not ".",
// and holding no "/", no backslash, no ":" and no "..".
bool is_safe_path_component(std::string_view text);

// nullopt when the id is accepted, else the error text "invalid project_id: {id}".
std::optional<std::string> validate_project_id(std::string_view id);

// The same, throwing StorageError with that text.
void require_project_id(std::string_view id);

}  // namespace vm::storage
