// How an FFmpeg child's end is described in the jobs' error texts: "exit status: 1",
// "signal: 9 (SIGKILL)".
#pragma once
#include <string>

#include "velmaris/base/child_process.hpp"

namespace vm {

std::string exit_status_description(const ExitStatus& status);

}  // namespace vm
