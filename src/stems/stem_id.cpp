/*
 * Rejects unsuitable stem ids by plain text search, so "a..b" fails while "a.b" passes.
 */
#include "stems/stem_id.hpp"

#include <stdexcept>

namespace vm::stems {

void validate_stem_id(const std::string& stem_id) {
  if (stem_id.empty() || stem_id.find('/') != std::string::npos || stem_id.find('\\') != std::string::npos ||
      stem_id.find("..") != std::string::npos)
    throw std::runtime_error("invalid stem_id: " + stem_id);
}

}  // namespace vm::stems
