// `dump_analytics_queue`: the raw text of the interface's analytics queue file, for diagnostics.
#pragma once
#include <string>

namespace vm::crash {

inline constexpr const char* kAnalyticsQueueFile = "analytics-queue.ndjson";

// The whole text of "<data_dir>/analytics-queue.ndjson"; "" when the file does not exist.
// Throws host::CommandError with the reading error's text (also for text that is not UTF-8).
std::string read_analytics_queue(const std::string& data_dir);

}  // namespace vm::crash
