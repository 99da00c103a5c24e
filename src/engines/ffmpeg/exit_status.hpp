// How an FFmpeg child's end is described in the jobs' error texts: "exit status: 1",
// "signal: 9 (SIGKILL)".
#pragma once
#include <string>

#include "velmaris/base/child_process.hpp"

namespace vm {

std::string exit_status_description(const ExitStatus& status);
// "ffmpeg exited with exit status: 1", "ffmpeg exited with signal: 9 (SIGKILL)".
std::string ffmpeg_exited_text(const ExitStatus& status);

}  // namespace vm
