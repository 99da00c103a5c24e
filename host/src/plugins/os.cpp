/*
 * Answers a page's questions about the system it runs on. Family, platform, type and executable
 * extension are constants for Linux; the rest is read from uname, os-release, the environment or
 * the host name on each call, with nothing cached. A value that cannot be read comes back as an
 * empty string, or null for the locale.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "velmaris/host/plugins.hpp"

namespace vm::host {

namespace {

std::string uname_field(bool machine) {
  struct utsname u {};
  if (::uname(&u) != 0) return "";
  return machine ? u.machine : u.release;
}

// Version of the distribution (VERSION_ID of os-release), else the kernel release.
std::string os_version() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VERSION_ID=", 0) != 0) continue;
      std::string v = line.substr(11);
      // Strips one matching pair of quotes: VERSION_ID="24.04" gives 24.04. The size check keeps a
      // lone quote from counting as both ends.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      if (!v.empty()) return v;
    }
  }
  return uname_field(false);
}

// The locale of the messages as a language tag ("fr_FR.UTF-8" -> "fr-FR"); null for C/POSIX.
Json locale_tag() {
  // The first variable that is not empty decides, so LC_ALL=C gives null even when LANG names a
  // language.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s = v;
    // Cuts the encoding and the modifier: "de_DE@euro" becomes "de_DE", then "de-DE" below.
    s = s.substr(0, s.find_first_of(".@"));
    if (s.empty() || s == "C" || s == "POSIX") return nullptr;
    for (auto& ch : s)
      if (ch == '_') ch = '-';
    return s;
  }
  return nullptr;
}

class OsPlugin : public Plugin {
 public:
  std::string name() const override { return "os"; }
  void register_commands(PluginCommands& c) override {
    c.add_sync("arch", [](Invocation&) { return Json(uname_field(true)); });
    c.add_sync("family", [](Invocation&) { return Json("unix"); });
    c.add_sync("platform", [](Invocation&) { return Json("linux"); });
    c.add_sync("os_type", [](Invocation&) { return Json("linux"); });
    c.add_sync("exe_extension", [](Invocation&) { return Json(""); });
    c.add_sync("version", [](Invocation&) { return Json(os_version()); });
    c.add_sync("locale", [](Invocation&) { return locale_tag(); });
    c.add_sync("hostname", [](Invocation&) {
      char buf[256] = {};
      // The last byte is held back and stays zero, since a truncated name may come without a
      // terminator.
      if (::gethostname(buf, sizeof buf - 1) != 0) return Json("");
      return Json(std::string(buf));
    });
  }
};

}  // namespace

std::shared_ptr<Plugin> make_os_plugin() { return std::make_shared<OsPlugin>(); }

}  // namespace vm::host
