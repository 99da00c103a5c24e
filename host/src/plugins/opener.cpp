// The opener plug-in: addresses and files handed to the desktop (xdg-open), items shown in the
// file manager (the FileManager1 D-Bus interface, else the folder opened).
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "velmaris/base/child_process.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/scope.hpp"
#include "velmaris/host/test_hooks.hpp"

namespace vm::host {

namespace {

// Opens URLs and paths through xdg-open and reveals items in the file manager. Each command first
// checks its arguments, then offers the request to `record`, and acts on the desktop when that
// returns false; a refused request is therefore never recorded. Revealing tries D-Bus first and
// falls back to opening parent folders. Failures reach the page as a CommandError, except those of
// the D-Bus attempt, which lead to the fallback.
constexpr const char* kLogTarget = "velmaris::opener";

// The test hook: the request is recorded instead of carried out. True when recorded.
bool record(const std::string& action, const Json& target) {
  if constexpr (!kTestHooks) {
    return false;  // shipped builds always open for real
  } else {
    // An unset or empty variable turns recording off, and the request is then carried out even in
    // a build with the hooks.
    const char* file = std::getenv(kOpenerLogVariable);
    if (!file || !*file) return false;
    // Shared by all calls, so that lines written by commands on different threads do not mix. The
    // file is reopened in append mode each time, one compact JSON object per line.
    static std::mutex mutex;
    std::lock_guard<std::mutex> l(mutex);
    std::ofstream out(file, std::ios::app);
    Json line = Json::object();
    line["action"] = action;
    line["target"] = target;
    out << vm::to_compact(line) << "\n";
    return true;
  }
}

// xdg-open returns once the application is started; the application it starts is not ours to
// supervise, so neither is tied to this process's life.
void xdg_open(const std::string& target) {
  SpawnOptions o;
  o.argv = {"xdg-open", target};
  o.capture_stdout = false;
  o.capture_stderr = false;
  o.die_with_parent = false;
  ChildProcess child;
  try {
    child = ChildProcess::spawn(o);
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to open ") + target + ": " + e.what());
  }
  // An empty result means the child has not ended within 30 seconds. A launcher that fails sooner
  // can still be reported to the page.
  auto status = child.wait_for(std::chrono::seconds(30));
  if (!status) {
    // Still running (the application itself in the foreground): reap it whenever it ends
    // rather than kill what the user asked for.
    std::thread([c = std::move(child)]() mutable { c.wait(); }).detach();
    return;
  }
  if (!status->success())
    throw CommandError("Failed to open " + target + ": xdg-open exited with status " +
                       (status->code ? std::to_string(*status->code) : std::string("signal")));
}

// Refuses the request outright instead of ignoring `with`, which would open the target in a
// program the caller did not choose.
void refuse_with(Invocation& call) {
  if (call.opt_str("with")) throw CommandError("opening with a chosen program is not supported");
}

// Returns false when the items could not be shown, which tells the caller to use its fallback. The
// paths must be absolute, because g_filename_to_uri rejects relative ones.
bool show_items_over_dbus(const std::vector<std::string>& paths) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;  // never autolaunch a bus
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    // A path that cannot be turned into a URI is left out and the others are still sent. The
    // builder copies the string, so it can be freed right after.
    if (uri) g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  // The empty last argument is the startup id. No reply type is demanded, so an answer of any
  // shape counts as success; an error or 5000 ms without an answer does not.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    log_debug(kLogTarget, std::string("[opener] FileManager1 unavailable: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

std::vector<std::string> paths_arg(Invocation& call) {
  return call.read("paths", [](const Json& v) {
    if (!v.is_array() || v.empty()) throw std::runtime_error("expected a non-empty sequence of paths");
    std::vector<std::string> out;
    for (const Json& p : v) {
      if (!p.is_string()) throw std::runtime_error("a path is a string");
      out.push_back(p.get<std::string>());
    }
    return out;
  });
}

class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  void register_commands(PluginCommands& c) override {
    c.add_async("open_url", [](Invocation& call) {
      std::string url = call.str("url");
      refuse_with(call);
      // A call without a scope is refused just like a URL the scope does not allow.
      if (!call.scope() || !call.scope()->allows_url(url)) throw CommandError("Not allowed to open url " + url);
      if (!record("open_url", url)) xdg_open(url);
      return Json(nullptr);
    });
    c.add_async("open_path", [](Invocation& call) {
      std::string path = call.str("path");
      refuse_with(call);
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) throw CommandError("path does not exist: " + path);
      // An absolute path starts with a slash, so xdg-open cannot take a file named like "-x" for
      // an option. Normalizing works on the text alone: from /home/u, "docs/../a.txt" becomes
      // "/home/u/a.txt", and symbolic links are not resolved.
      std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
      if (!record("open_path", absolute)) xdg_open(absolute);
      return Json(nullptr);
    });
    c.add_async("reveal_item_in_dir", [](Invocation& call) {
      std::vector<std::string> paths;
      // All paths are checked before anything is shown, so one missing item fails the whole
      // request with no folder opened.
      for (const auto& p : paths_arg(call)) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) throw CommandError("path does not exist: " + p);
        paths.push_back(std::filesystem::absolute(p).lexically_normal().string());
      }
      Json targets = Json::array();
      for (const auto& p : paths) targets.push_back(p);
      if (record("reveal_item_in_dir", targets)) return Json(nullptr);
      if (!show_items_over_dbus(paths)) {
        for (const auto& p : paths) xdg_open(std::filesystem::path(p).parent_path().string());
      }
      return Json(nullptr);
    });
  }
};

}  // namespace

std::shared_ptr<Plugin> make_opener_plugin() { return std::make_shared<OpenerPlugin>(); }

}  // namespace vm::host
