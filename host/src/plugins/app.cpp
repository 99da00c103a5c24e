#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "velmaris/host/paths.hpp"
#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/instance.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/settings.hpp"

namespace vm::host {

namespace {

// Listeners of application-level events (the platform's back button and the like). No such
// event exists on the Linux desktop, so none is ever delivered; the bookkeeping keeps
// register/remove symmetric for the page.
struct AppListeners {
  std::mutex mutex;
  std::set<std::pair<std::string, uint64_t>> items;
};

std::shared_ptr<AppListeners> app_listeners(AppContext& app) {
  if (auto l = app.states().try_get<AppListeners>()) return l;
  app.states().manage(std::make_shared<AppListeners>());
  return app.states().try_get<AppListeners>();
}

class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }
  void register_commands(PluginCommands& c) override {
    app_listeners(c.app());
    c.add_sync("name", [](Invocation&) { return Json(kProductName); });
    c.add_sync("version", [](Invocation&) { return Json(kVersion); });
    c.add_sync("identifier", [](Invocation&) { return Json(kIdentifier); });
    // The host is built with the application: its version is the application's.
    c.add_sync("framework_version", [](Invocation&) { return Json(kVersion); });
    // One process can hold several windows (main and splash screen).
    c.add_sync("supports_multiple_windows", [](Invocation&) { return Json(true); });
    // The executable is not one of the framework's installer bundles: no bundle type.
    c.add_sync("bundle_type", [](Invocation&) { return Json(nullptr); });
    // The cloud service's origin as the deployment names it: the page's cloud clients use this
    // one, which is also the one the security policy lets its sockets reach.
    c.add_sync("cloud_origin", [](Invocation&) { return Json(deployment_settings().cloud_origin); });
    c.add_sync("register_listener", [](Invocation& inv) {
      std::string event = inv.str("event");
      uint64_t handler = inv.uinteger("handler");
      auto l = app_listeners(inv.app());
      std::lock_guard<std::mutex> g(l->mutex);
      l->items.emplace(event, handler);
      return Json(nullptr);
    });
    c.add_sync("remove_listener", [](Invocation& inv) {
      std::string event = inv.str("event");
      uint64_t id = inv.uinteger("channelId");
      auto l = app_listeners(inv.app());
      std::lock_guard<std::mutex> g(l->mutex);
      l->items.erase({event, id});
      return Json(nullptr);
    });
  }
};

}  // namespace

std::shared_ptr<Plugin> make_app_plugin() { return std::make_shared<AppPlugin>(); }

void register_host_plugins(AppContext& app) {
  // The host's own plug-ins first, then the desktop plug-ins in the order the start-up registers
  // them, up to log. Set-ups run in this order.
  for (auto p : {make_app_plugin(), make_event_plugin(), make_path_plugin(), make_resources_plugin(),
                 make_window_plugin(), make_notification_plugin(), make_single_instance_plugin(),
                 make_window_state_plugin(), make_os_plugin(), make_http_plugin(), make_deep_link_plugin(),
                 make_process_plugin(),
                 make_dialog_plugin(), make_fs_plugin(), make_opener_plugin(), make_log_plugin()})
    app.plugins().add(app, p);
}

}  // namespace vm::host
