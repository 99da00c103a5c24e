// Application folders from the identifier under the XDG base directories.
#pragma once
#include <stdexcept>
#include <string>

namespace vm::host {

inline constexpr const char* kIdentifier = "app.velmaris";

struct AppPaths {
  std::string config;      // $XDG_CONFIG_HOME/app.velmaris
  std::string data;        // $XDG_DATA_HOME/app.velmaris
  std::string local_data;  // same as data on Linux
  std::string cache;       // $XDG_CACHE_HOME/app.velmaris
  std::string log;         // $XDG_DATA_HOME/app.velmaris/logs
  std::string temp;        // $TMPDIR or /tmp
};

// The text of a folder that cannot be resolved: neither its absolute XDG variable nor HOME is
// set. No folder ever falls back to the file-system root.
inline constexpr const char* kUnknownPath = "unknown path";
struct UnknownPathError : std::runtime_error {
  UnknownPathError() : std::runtime_error(kUnknownPath) {}
};

// Each folder resolved from the environment at each call (tests redirect the XDG variables).
// Throw UnknownPathError when the folder cannot be resolved.
std::string app_config_dir();
std::string app_data_dir();
std::string app_local_data_dir();
std::string app_cache_dir();
std::string app_log_dir();
std::string app_temp_dir();  // always resolves: $TMPDIR, else /tmp

// All of them at once; throws UnknownPathError when any cannot be resolved.
AppPaths app_paths();

}  // namespace vm::host
