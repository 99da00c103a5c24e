/*
 * Works out the application's per-user folders from environment variables, with a fixed folder
 * under HOME as the fallback, and gathers them in one struct. Config, data and cache share one
 * route, which appends the application identifier and throws UnknownPathError when neither the
 * variable nor HOME gives a usable folder; the log folder is derived from the data folder. The
 * temporary folder has its own route, which ends in /tmp instead of throwing that error.
 */
#include "velmaris/host/paths.hpp"

#include <cstdlib>
#include <string>

namespace vm::host {

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The size check keeps a lone slash: "/a//" becomes "/a" and "//" becomes "/", which is how
// xdg_dir() recognises the root.
std::string without_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// $var when it holds an absolute path below the root, else $HOME/fallback_under_home. With
// neither, the folder is unknown: it never falls back to a folder under the file-system root.
std::string xdg_dir(const char* var, const char* fallback_under_home) {
  std::string v = env_or_empty(var);
  // A relative value counts as unset and leads on to HOME.
  if (!v.empty() && v.front() == '/') {
    v = without_trailing_slashes(std::move(v));
    if (v != "/") return v;
  }
  std::string home = env_or_empty("HOME");
  if (home.empty() || home.front() != '/') throw UnknownPathError();
  home = without_trailing_slashes(std::move(home));
  if (home == "/") throw UnknownPathError();
  return home + "/" + fallback_under_home;
}

std::string app_folder(const char* var, const char* fallback_under_home) {
  return xdg_dir(var, fallback_under_home) + "/" + kIdentifier;
}

}  // namespace

std::string app_config_dir() { return app_folder("XDG_CONFIG_HOME", ".config"); }
std::string app_data_dir() { return app_folder("XDG_DATA_HOME", ".local/share"); }
std::string app_local_data_dir() { return app_data_dir(); }
std::string app_cache_dir() { return app_folder("XDG_CACHE_HOME", ".cache"); }
std::string app_log_dir() { return app_data_dir() + "/logs"; }

std::string app_temp_dir() {
  std::string tmp = env_or_empty("TMPDIR");
  return without_trailing_slashes((!tmp.empty() && tmp.front() == '/') ? tmp : std::string("/tmp"));
}

AppPaths app_paths() {
  AppPaths p;
  p.config = app_config_dir();
  p.data = app_data_dir();
  p.local_data = app_local_data_dir();
  p.cache = app_cache_dir();
  p.log = app_log_dir();
  p.temp = app_temp_dir();
  return p;
}

}  // namespace vm::host
