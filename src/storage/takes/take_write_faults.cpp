/*
 * Turns an environment variable into a fault, reading it afresh at each call; unset or unknown
 * text gives none, and without the test hooks nothing is read.
 */
#include "storage/takes/take_write_faults.hpp"

#include <cstdlib>
#include <string_view>

#include "velmaris/host/test_hooks.hpp"

namespace vm::storage {

TakeWriteFault take_write_fault() {
  if constexpr (host::kTestHooks) {
    const char* v = std::getenv("VELMARIS_TEST_TAKE_WRITE_FAULT");
    std::string_view fault = v ? v : "";
    if (fault == "disk-full") return TakeWriteFault::disk_full;
    if (fault == "crash-before-rename") return TakeWriteFault::crash_before_rename;
  }
  return TakeWriteFault::none;
}

}  // namespace vm::storage
