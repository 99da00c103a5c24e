// The application's log as the start-up wires it: the file in the application log folder, the
// capture of the standard streams, and the pruning of old files.
#pragma once

namespace vm::logging {

// Opens "velmaris.log" in the application log folder and makes it the sink of every record.
// False when the file cannot be opened (records then keep going to standard error).
bool install_application_log();

// Standard output at INFO, then standard error at WARN; a stream that cannot be captured keeps
// going where it went.
void capture_standard_streams();

// Leaves the five newest log files of the application log folder.
void prune_application_logs();

}  // namespace vm::logging
