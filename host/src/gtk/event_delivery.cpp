// Events from the bus to the pages: any thread emits, the main loop evaluates the delivery
// script in each target web view.
#include "gui.hpp"
#include "main_loop_internal.hpp"
#include "velmaris/host/webview_wire.hpp"

namespace vm::host::gui {

namespace {

void deliver(GuiHost& host, const Event& event) {
  detail::MainLoopSpan span("event", event.name);
  std::string script;
  for (const auto& w : host.windows) {
    if (!w->window || !w->view) continue;
    if (!event.target.empty() && event.target != w->label) continue;
    // Only the application's own pages get the application's events.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !is_app_page(uri)) continue;
    if (script.empty()) script = event_script(event.name, event.payload);
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace

int install_event_delivery(GuiHost& host) {
  return host.app.events().add_sink([&host](const Event& event) {
    run_on_main([&host, event] { deliver(host, event); });
  });
}

}  // namespace vm::host::gui
