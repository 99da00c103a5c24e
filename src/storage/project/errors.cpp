/*
 * Turns exceptions into message text and errno values into exceptions; only codes of the generic
 * and system categories are read as errno numbers.
 */
#include "storage/project/errors.hpp"

#include "velmaris/base/text.hpp"

namespace vm::storage {

std::string io_error_text(const std::exception& e) {
  if (auto* se = dynamic_cast<const std::system_error*>(&e))
    if (se->code().category() == std::generic_category() || se->code().category() == std::system_category())
      return os_error_text(se->code().value());
  return e.what();
}

void throw_errno(int err) { throw std::system_error(err, std::generic_category()); }

}  // namespace vm::storage
