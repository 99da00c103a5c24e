// The process-wide logger. Lines carry their component's bracketed tag in the message
// ("[proxy] ..."). Until the application installs its file sink, lines go to standard error.
#pragma once
#include <functional>
#include <string_view>

namespace vm {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// `target` names the emitting component (e.g. "velmaris::ffmpeg_setup"); `message` is the text.
void log(LogLevel level, std::string_view target, std::string_view message);
inline void log_error(std::string_view target, std::string_view m) { log(LogLevel::Error, target, m); }
inline void log_warn(std::string_view target, std::string_view m) { log(LogLevel::Warn, target, m); }
inline void log_info(std::string_view target, std::string_view m) { log(LogLevel::Info, target, m); }
inline void log_debug(std::string_view target, std::string_view m) { log(LogLevel::Debug, target, m); }

// Replaces the sink (thread-safe). A null sink restores standard error.
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;
void set_log_sink(LogSink sink);

}  // namespace vm
