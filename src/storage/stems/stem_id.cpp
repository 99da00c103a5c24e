/*
 * Rejects stem ids that could lead a file name out of its folder, or that hold control characters,
 * by throwing before the id is used.
 */
#include "storage/stems/stem_id.hpp"

#include <stdexcept>

#include "storage/project/project_id.hpp"

namespace vm::stems {

void validate_stem_id(const std::string& stem_id) {
  if (stem_id.empty() || stem_id == "." || stem_id.find('/') != std::string::npos ||
      stem_id.find('\\') != std::string::npos || stem_id.find("..") != std::string::npos ||
      storage::has_control_character(stem_id))
    throw std::runtime_error("invalid stem_id: " + storage::id_text(stem_id));
}

}  // namespace vm::stems
