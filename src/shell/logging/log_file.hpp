// The application log file and its process-wide sink: "<dir>/velmaris.log", level INFO with
// per-component levels, rotated to a dated name when a write would take it past its size limit
// (two dated files kept), and the pruning run at each start (five newest files kept).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmaris/base/log.hpp"

namespace vm::logging {

// Targets whose output is held above the global level. A record's target matches an entry when
// it equals it or continues it with "::"; the longest entry wins.
inline constexpr const char* kHttpClientTarget = "velmaris::http";
inline constexpr const char* kHttp1Target = "velmaris::http::h1";
inline constexpr const char* kHttp2Target = "velmaris::http::h2";
inline constexpr const char* kTlsTarget = "velmaris::tls";
inline constexpr const char* kSqlTarget = "velmaris::sql";
inline constexpr const char* kSqliteTarget = "velmaris::sql::sqlite";
inline constexpr const char* kUpdaterTarget = "velmaris::updater";
// Target of the lines captured from standard output and standard error.
inline constexpr const char* kNativeTarget = "native";

using ComponentLevels = std::vector<std::pair<std::string, LogLevel>>;
ComponentLevels default_component_levels();

struct LogFileOptions {
  std::string dir;                       // the application log folder (created when missing)
  std::string name = "velmaris";         // the live file is "<name>.log"
  uint64_t max_bytes = 5'000'000;        // a write that would pass this starts a new file
  size_t keep_rotated = 2;               // dated files left after a rotation
  LogLevel level = LogLevel::Info;
  ComponentLevels components = default_component_levels();
  // The clock of the records and of the dated names (tests inject one).
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class LogFile {
 public:
  // Opens (appends to) the live file; throws std::system_error when it cannot be opened.
  explicit LogFile(LogFileOptions options);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool enabled(LogLevel level, std::string_view target) const;
  // Formats, redacts and appends one record (filtered by level). Never throws; a failed write
  // drops the line (the log has nowhere else to report it).
  void write(LogLevel level, std::string_view target, std::string_view message);
  std::string path() const;
  // Makes this file the one crash_log_fd() answers (also after its rotations).
  void publish_for_crash();

 private:
  void rotate_locked();
  void open_locked();

  LogFileOptions options_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  uint64_t size_ = 0;
  bool published_ = false;
};

// Opens the log file and makes it the sink of vm::log for the rest of the process. Returns nullptr, leaving the sink
// as it was, when the file cannot be opened.
std::shared_ptr<LogFile> install_log_file(LogFileOptions options);

// True once install_log_file succeeded.
bool log_file_installed();

// The installed file's filter; everything passes before a file is installed.
bool log_enabled(LogLevel level, std::string_view target);

// For the crash handler (async-signal-safe reads): the descriptor of the live log file (-1 when
// none) and the local UTC offset of the last record written.
int crash_log_fd();
int64_t crash_utc_offset();

// Keeps the `keep` newest files of `dir` whose names begin with "velmaris" and end with ".log"
// (by modification time; unreadable times count as oldest) and deletes the others. Every error
// is ignored.
void prune_old_logs(const std::string& dir, size_t keep = 5);

// The dated name a rotation gives the live file: "<name>_YYYY-MM-DD_HH-MM-SS.log" in local time.
std::string rotated_log_name(const std::string& name, std::chrono::system_clock::time_point when);

}  // namespace vm::logging
