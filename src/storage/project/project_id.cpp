#include "storage/project/project_id.hpp"

#include "storage/project/errors.hpp"
#include "velmaris/base/text.hpp"

namespace vm::storage {

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_safe_path_component(std::string_view text) {
  // "." is refused too: joined to a parent it names the parent itself, so deleting the
  // project's folder would delete every project's. A NUL ends the path the system calls see,
  // so "A\0" would reach project A's folder and "\0" the parent.
  if (text.empty() || text == ".") return false;
  if (text.find_first_of("/\\:") != std::string_view::npos) return false;
  if (has_control_character(text)) return false;
  return text.find("..") == std::string_view::npos;
}

std::string id_text(std::string_view id) {
  return has_control_character(id) ? debug_quoted(id) : std::string(id);
}

std::optional<std::string> validate_project_id(std::string_view id) {
  if (is_safe_path_component(id)) return std::nullopt;
  return "invalid project_id: " + id_text(id);
}

void require_project_id(std::string_view id) {
  if (auto err = validate_project_id(id)) throw StorageError(*err);
}

}  // namespace vm::storage
