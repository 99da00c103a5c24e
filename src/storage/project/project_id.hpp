// The project id guard: an id becomes a path component (recordings, stems, clips, waveform and
// thumbnail caches) only once it has passed this rule.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vm::storage {

// A control character: U+0000 to U+001F, U+007F, or U+0080 to U+009F in UTF-8.
bool has_control_character(std::string_view text);

// One plain path component that cannot name its parent or its own folder: not empty, not ".",
// and holding no "/", no backslash, no ":", no ".." and no control character (NUL included).
bool is_safe_path_component(std::string_view text);

// An id as error texts show it: unchanged, or in debug quotes when it holds a control character
// (a NUL would end the text, a line break forge a log line).
std::string id_text(std::string_view id);

// nullopt when the id is accepted, else the error text "invalid project_id: {id}" (id_text).
std::optional<std::string> validate_project_id(std::string_view id);

// The same, throwing StorageError with that text.
void require_project_id(std::string_view id);

}  // namespace vm::storage
