#include "velmaris/host/paths.hpp"
#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/instance.hpp"
#include "velmaris/host/plugins.hpp"

namespace vm::host {

namespace {

class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }
  void register_commands(PluginCommands& c) override {
    c.add_sync("name", [](Invocation&) { return Json(kProductName); });
    c.add_sync("version", [](Invocation&) { return Json(kVersion); });
    c.add_sync("identifier", [](Invocation&) { return Json(kIdentifier); });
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
