// WebDriver sessions: WebKitWebDriver starts the program with "--automation" and talks to the
// web context through the inspector server it names in WEBKIT_INSPECTOR_SERVER. Both web views
// are created under automation control, so a session sees both windows as window handles.
#include "gui.hpp"
#include "velmaris/base/log.hpp"

namespace vm::host::gui {

namespace {

// The session asks for a browsing context when it starts (and on "new window"): hand it an
// existing window, the first that is still open, rather than a window of its own.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& host = *static_cast<GuiHost*>(data);
  for (const auto& w : host.windows) {
    if (w->window && w->view) return w->view;
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& host = *static_cast<GuiHost*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host.config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(host.config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &host);
  log_info("velmaris::host", "[automation] WebDriver session started");
}

}  // namespace

void enable_automation(GuiHost& host) {
  webkit_web_context_set_automation_allowed(host.context, TRUE);
  g_signal_connect(host.context, "automation-started", G_CALLBACK(on_automation_started), &host);
}

}  // namespace vm::host::gui
