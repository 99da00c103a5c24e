// Capture of the process's standard output and standard error into the log: each stream is
// redirected into a pipe whose reader thread logs every line (target "native"). From then on
// nothing the process or its libraries print on these streams reaches the terminal.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "velmaris/base/log.hpp"

namespace vm::logging {

// Redirects descriptor `fd` into a new pipe read by a detached thread that logs each line at
// `level` (ERROR for lines containing "panicked at"). Answers nullopt on success, else the error
// text; on error the descriptor is left as it was. Refused until a log file is installed: the
// default sink writes to standard error, which would feed the captured lines back to themselves. A thread that cannot be started ends the
// process ("failed to spawn thread").
std::optional<std::string> spawn_capture_unix(int fd, LogLevel level);

// Body of a reader thread: logs every line read from `read_fd` until its end, then closes it.
void drain_reader(int read_fd, LogLevel level);

// One raw line as it is logged: trailing CR/LF removed, invalid UTF-8 replaced, the level raised
// to ERROR for a panic report. nullopt for a line that is empty once trimmed.
struct CapturedLine {
  LogLevel level;
  std::string text;
};
std::optional<CapturedLine> captured_line(std::string_view raw, LogLevel stream_level);

// Before the process ends: flushes the C streams and waits, at most `bound`, until the readers
// have logged everything already written into their pipes (the process exits without them
// otherwise, losing its last lines).
void drain_captured_output(std::chrono::milliseconds bound);

// True once standard error goes to the log (crash reports then go to the log file directly).
bool stderr_captured();

}  // namespace vm::logging
