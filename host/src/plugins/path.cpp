/*
 * Gives pages path operations on text and the locations of well-known folders. The text commands
 * take paths apart with `file_name` and `strip_trailing_slashes` or put them together, and do not
 * check that anything exists. Folder lookups go through `base_directory`, which combines
 * environment variables, the user-dirs file, the executable's location and the application's own
 * paths. The environment is read on each lookup, so later changes to it show up.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/paths.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/scope.hpp"

namespace vm::host {

namespace {

// Unset and empty variables both come back as an empty string, so callers need one test for the
// two.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Trailing slashes go so that callers can append "/name"; a bare "/" is kept, and an empty HOME
// counts as "/".
std::string home() {
  std::string h = env("HOME");
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h.empty() ? std::string("/") : h;
}

// A relative value is ignored as if the variable were unset, as the XDG base directory rules ask.
std::string xdg_base(const char* var, const char* under_home) {
  std::string v = env(var);
  if (!v.empty() && v.front() == '/') return lexical_normal(v);
  return lexical_normal(home() + "/" + under_home);
}

// A folder of user-dirs.dirs (XDG_DOCUMENTS_DIR="$HOME/Documents"), else $HOME/<fallback>.
std::string user_dir(const char* key, const char* fallback) {
  std::ifstream in(xdg_base("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line, prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // Replaces the five characters of "$HOME": with a home of /home/u, "$HOME/Music" becomes
    // "/home/u/Music". Other variables are not expanded.
    if (v.rfind("$HOME", 0) == 0) v = home() + v.substr(5);
    // A value that is still relative is skipped and the search goes on; the first absolute one
    // wins.
    if (!v.empty() && v.front() == '/') return lexical_normal(v);
  }
  return lexical_normal(home() + "/" + fallback);
}

std::string exe_dir() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "/";
  // readlink writes no terminator, so its return value is the one source of the length.
  buf.resize(static_cast<size_t>(n));
  auto slash = buf.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : buf.substr(0, slash);
}

std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Returns the last component, or an empty string when there is none to name: "/a/b/" gives "b",
// while "/", "." and "/a/.." give "". Callers turn the empty result into their own errors.
std::string file_name(const std::string& path) {
  std::string p = strip_trailing_slashes(path);
  if (p.empty() || p == "/") return "";
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return "";
  return name;
}

std::vector<std::string> read_paths(Invocation& inv) { return inv.read("paths", read_string_list); }

std::string current_dir() {
  std::string buf(4096, '\0');
  if (!::getcwd(buf.data(), buf.size())) return "/";
  // Drops the unused zero bytes, which would otherwise stay part of the string and end up in the
  // middle of a joined path.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

class PathPlugin : public Plugin {
 public:
  std::string name() const override { return "path"; }
  void register_commands(PluginCommands& c) override {
    c.add_sync("basename", [](Invocation& inv) {
      std::string path = inv.str("path");
      auto ext = inv.opt_str("ext");
      std::string name = file_name(path);
      if (name.empty()) throw CommandError("Could not get the file name of " + path);
      // The name must be longer than the suffix, so ".txt" with the suffix ".txt" stays whole
      // instead of becoming empty.
      if (ext && !ext->empty() && name.size() > ext->size() &&
          name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
        name.resize(name.size() - ext->size());
      return Json(name);
    });
    c.add_sync("dirname", [](Invocation& inv) {
      std::string path = strip_trailing_slashes(inv.str("path"));
      auto slash = path.rfind('/');
      if (path.empty() || path == "/" || slash == std::string::npos)
        throw CommandError("Could not get the parent folder of " + path);
      // The second strip handles repeated separators: "/a//b" is cut to "/a/" and then to "/a". A
      // slash at position 0 means the parent is the root.
      std::string parent = slash == 0 ? std::string("/") : strip_trailing_slashes(path.substr(0, slash));
      return Json(parent);
    });
    c.add_sync("extname", [](Invocation& inv) {
      std::string path = inv.str("path");
      std::string name = file_name(path);
      auto dot = name.rfind('.');
      // A leading dot marks a hidden file, not an extension, so ".bashrc" fails, as does "a." with
      // nothing after the dot. "a.tar.gz" gives "gz".
      if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        throw CommandError("Could not get the extension of " + path);
      return Json(name.substr(dot + 1));
    });
    c.add_sync("is_absolute", [](Invocation& inv) {
      std::string path = inv.str("path");
      return Json(!path.empty() && path.front() == '/');
    });
    c.add_sync("normalize", [](Invocation& inv) { return Json(lexical_normal(inv.str("path"))); });
    c.add_sync("join", [](Invocation& inv) {
      std::string joined;
      for (const auto& p : read_paths(inv)) {
        if (p.empty()) continue;
        // An absolute part does not start the path over as it does in `resolve`; it is appended
        // like the others.
        if (!joined.empty()) joined += '/';
        joined += p;
      }
      return Json(lexical_normal(joined));
    });
    c.add_sync("resolve", [](Invocation& inv) {
      auto paths = read_paths(inv);
      std::string out;
      // Walks from the right and stops at the first absolute part, since nothing to its left can
      // matter: "/a", "b", "/c", "d" gives "/c/d".
      for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        if (it->empty()) continue;
        out = out.empty() ? *it : *it + "/" + out;
        if (it->front() == '/') break;
      }
      // With no absolute part the result hangs off the working directory; with no parts at all it
      // is that directory.
      if (out.empty() || out.front() != '/') out = current_dir() + (out.empty() ? "" : "/" + out);
      return Json(lexical_normal(out));
    });
    c.add_sync("resolve_directory", [](Invocation& inv) {
      int64_t number = inv.integer("directory");
      auto path = inv.opt_str("path");
      auto base = base_directory(static_cast<int>(number));
      // The range is checked on the 64-bit number because the cast above can wrap: 4294967297
      // would become 1 and name a real folder.
      if (number < 1 || number > 23 || !base) throw CommandError("unknown path of base directory " + std::to_string(number));
      std::string out = *base;
      if (path && !path->empty()) out += "/" + *path;
      return Json(lexical_normal(out));
    });
  }
};

}  // namespace

// The numbers are what pages send to `resolve_directory`, so changing a case changes the folder a
// page gets. An unknown number gives an empty optional.
std::optional<std::string> base_directory(int number) {
  AppPaths app = app_paths();
  switch (number) {
    case 1: return user_dir("XDG_MUSIC_DIR", "Music");
    case 2: return xdg_base("XDG_CACHE_HOME", ".cache");
    case 3: return xdg_base("XDG_CONFIG_HOME", ".config");
    case 4:
    case 5: return xdg_base("XDG_DATA_HOME", ".local/share");
    case 6: return user_dir("XDG_DOCUMENTS_DIR", "Documents");
    case 7: return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
    case 8: return user_dir("XDG_PICTURES_DIR", "Pictures");
    case 9: return user_dir("XDG_PUBLICSHARE_DIR", "Public");
    case 10: return user_dir("XDG_VIDEOS_DIR", "Videos");
    case 11: return exe_dir();
    case 12: return app.temp;
    case 13: return app.config;
    case 14: return app.data;
    case 15: return app.local_data;
    case 16: return app.cache;
    case 17: return app.log;
    case 18: return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case 19: {
      std::string bin = env("XDG_BIN_HOME");
      if (!bin.empty() && bin.front() == '/') return lexical_normal(bin);
      return lexical_normal(home() + "/.local/bin");
    }
    case 20: return xdg_base("XDG_DATA_HOME", ".local/share") + "/fonts";
    case 21: return home();
    case 22: {
      std::string rt = env("XDG_RUNTIME_DIR");
      // Unlike the other XDG folders this one has no fallback under the home folder, so an unset
      // or relative value gives no result.
      if (rt.empty() || rt.front() != '/') return std::nullopt;
      return lexical_normal(rt);
    }
    case 23: return user_dir("XDG_TEMPLATES_DIR", "Templates");
    default: return std::nullopt;
  }
}

std::shared_ptr<Plugin> make_path_plugin() { return std::make_shared<PathPlugin>(); }

}  // namespace vm::host
