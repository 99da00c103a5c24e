// How a child's end is described in error texts: "exit status: 1", "signal: 9 (SIGKILL)".
#pragma once
#include <string>

#include "velmaris/base/child_process.hpp"

namespace vm::media_text {

std::string exit_status_description(const ExitStatus& status);

}  // namespace vm::media_text
