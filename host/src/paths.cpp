#include "velmaris/host/paths.hpp"

#include <cstdlib>
#include <string>

namespace vm::host {

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string home_dir() {
  std::string home = env_or_empty("HOME");
  return home.empty() ? std::string("/") : home;
}

// An XDG base variable counts only when it holds an absolute path.
std::string xdg_dir(const char* var, const char* fallback_under_home) {
  std::string v = env_or_empty(var);
  if (!v.empty() && v.front() == '/') {
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    return v == "/" ? std::string() : v;
  }
  std::string home = home_dir();
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return (home == "/" ? std::string() : home) + "/" + fallback_under_home;
}

}  // namespace

AppPaths app_paths() {
  AppPaths p;
  std::string id = kIdentifier;
  p.config = xdg_dir("XDG_CONFIG_HOME", ".config") + "/" + id;
  p.data = xdg_dir("XDG_DATA_HOME", ".local/share") + "/" + id;
  p.local_data = p.data;
  p.cache = xdg_dir("XDG_CACHE_HOME", ".cache") + "/" + id;
  p.log = p.data + "/logs";
  std::string tmp = env_or_empty("TMPDIR");
  p.temp = (!tmp.empty() && tmp.front() == '/') ? tmp : std::string("/tmp");
  while (p.temp.size() > 1 && p.temp.back() == '/') p.temp.pop_back();
  return p;
}

}  // namespace vm::host
