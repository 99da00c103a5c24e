// The notification plug-in: desktop notifications through org.freedesktop.Notifications. A
// desktop without the service (no session bus, no notification daemon) shows nothing, and that
// is not an error.
#include <gio/gio.h>

#include <cstdlib>

#include "velmaris/base/log.hpp"
#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/plugins.hpp"

namespace vm::host {

namespace {

// Sends desktop notifications over the session bus and answers a page's permission questions with
// fixed values. The `notify` command reads its arguments and passes them to the function of the
// same name, which makes one blocking D-Bus call. Failures of that call end in the log, so the
// page gets null whether or not anything was shown. Permission is reported as granted without
// asking the desktop.
constexpr const char* kLogTarget = "velmaris::notification";

void notify(const std::string& title, const std::string& body, const std::string& icon) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {  // never autolaunch a bus
    log_debug(kLogTarget, "[notification] no session bus; notification dropped");
    return;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log_warn(kLogTarget, std::string("[notification] session bus unreachable: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  GVariantBuilder actions, hints;
  // Both containers stay empty, yet the call's signature has a place for each. g_variant_new ends
  // the builders it is given by address, so they need no clearing afterwards.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Blocks the calling thread for at most 5000 ms. The 0 asks for a new notification instead of
  // replacing an earlier one, and -1 leaves the expiry time to the notification server.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", kProductName, 0u, icon.c_str(), title.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    log_warn(kLogTarget, std::string("[notification] not shown: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  g_variant_unref(reply);
}

class NotificationPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  void register_commands(PluginCommands& c) override {
    c.add_async("notify", [](Invocation& call) {
      // A missing body or icon is sent as an empty string.
      notify(call.str("title"), call.opt_str("body").value_or(""), call.opt_str("icon").value_or(""));
      return Json(nullptr);
    });
    c.add_sync("is_permission_granted", [](Invocation&) { return Json(true); });
    c.add_sync("request_permission", [](Invocation&) { return Json("granted"); });
    c.add_sync("permission_state", [](Invocation&) { return Json("granted"); });
  }
};

}  // namespace

std::shared_ptr<Plugin> make_notification_plugin() { return std::make_shared<NotificationPlugin>(); }

}  // namespace vm::host
