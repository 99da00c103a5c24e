// Application folders from the identifier under the XDG base directories.
#pragma once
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

// Resolved from the environment each call (tests redirect the XDG variables).
AppPaths app_paths();

}  // namespace vm::host
