/*
 * Applies the application's log folder to the generic logging functions; install_application_log
 * must succeed before capture_standard_streams, because capture is refused without an installed
 * log file and that error is discarded here.
 */
#include "shell/logging/app_log.hpp"

#include <unistd.h>

#include "shell/logging/capture.hpp"
#include "shell/logging/log_file.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::logging {

bool install_application_log() {
  LogFileOptions options;
  options.dir = host::app_paths().log;
  return install_log_file(std::move(options)) != nullptr;
}

void capture_standard_streams() {
  (void)spawn_capture_unix(STDOUT_FILENO, LogLevel::Info);
  (void)spawn_capture_unix(STDERR_FILENO, LogLevel::Warn);
}

void prune_application_logs() { prune_old_logs(host::app_paths().log, 5); }

}  // namespace vm::logging
