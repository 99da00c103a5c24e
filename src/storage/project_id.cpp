#include "storage/project_id.hpp"

#include "storage/errors.hpp"

namespace vm::storage {

bool is_safe_path_component(std::string_view text) {
  // "." is refused too: joined to a parent it names the parent itself, so deleting the
  // project's folder would delete every project's.
  if (text.empty() || text == ".") return false;
  if (text.find_first_of("/\\:") != std::string_view::npos) return false;
  return text.find("..") == std::string_view::npos;
}

std::optional<std::string> validate_project_id(std::string_view id) {
  if (is_safe_path_component(id)) return std::nullopt;
  return "invalid project_id: " + std::string(id);
}

void require_project_id(std::string_view id) {
  if (auto err = validate_project_id(id)) throw StorageError(*err);
}

}  // namespace vm::storage
