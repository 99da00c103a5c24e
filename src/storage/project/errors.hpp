// Errors of the storage routines: a finished text (French for the user, English naming the
// failed step for system faults) that the command edge answers unchanged.
#pragma once
#include <stdexcept>
#include <string>
#include <system_error>

namespace vm::storage {

struct StorageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text of an I/O failure: "No such file or directory (os error 2)" for a system error,
// what() for anything else.
std::string io_error_text(const std::exception& e);

// Throws std::system_error with the given errno (what() carries no path: callers add context).
[[noreturn]] void throw_errno(int err);

}  // namespace vm::storage
