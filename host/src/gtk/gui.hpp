// The window layer's own objects, shared by its source files. Main thread only.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmaris/host/app.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/config.hpp"
#include "velmaris/host/window.hpp"

namespace vm::host::gui {

struct WebWindow {
  std::string label;
  GtkWidget* window = nullptr;  // nullptr once destroyed
  WebKitWebView* view = nullptr;
  std::vector<std::function<void()>> on_destroyed;
  std::string forced_uri;  // test hooks: the one foreign address the next navigation may load
};

class GuiHost final : public Windows {
 public:
  GuiHost(AppContext& app, const AppConfig& config, const GuiOptions& options)
      : app(app), config(config), options(options) {}

  AppContext& app;
  const AppConfig& config;
  GuiOptions options;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows;

  WebWindow* find(std::string_view label) const;
  WebWindow* find_view(WebKitWebView* view) const;
  // A close request from the desktop, the page or a WebDriver session: true when the window may go.
  bool decide_close(const std::string& label);

  bool exists(std::string_view label) const override;
  std::vector<std::string> labels() const override;
  bool is_visible(std::string_view label) const override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void request_close(std::string_view label) override;
  void destroy(std::string_view label) override;
  void set_close_handler(CloseHandler handler) override { close_handler_ = std::move(handler); }
  void on_destroyed(std::string_view label, std::function<void()> handler) override;
  // Test hooks: in a build without them, the interface's refusal (window.hpp).
  void force_load(std::string_view label, const std::string& url) override;
  void drop_uris(std::string_view label, const std::vector<std::string>& uris) override;

 private:
  WebWindow& live(std::string_view label) const;
  CloseHandler close_handler_;
};

// web_context.cpp: the one context of both web views, with the three schemes registered.
WebKitWebContext* create_web_context(GuiHost& host);
// scheme_app.cpp, scheme_asset.cpp, scheme_ipc.cpp
void register_app_scheme(GuiHost& host);
void register_asset_scheme(GuiHost& host);
void register_ipc_scheme(GuiHost& host);
// automation.cpp
void enable_automation(GuiHost& host);
// window.cpp
std::unique_ptr<WebWindow> create_window(GuiHost& host, const WindowConfig& config);
// ipc_bridge.cpp: the "velmaris" script message handler of one web view.
void attach_ipc_bridge(GuiHost& host, WebKitUserContentManager* manager);
// browser_defaults.cpp
void install_browser_defaults(GuiHost& host, WebKitUserContentManager* manager, WebKitWebView* view);
// media_capture.cpp: the microphone and Web Audio in a web view.
void enable_media_capture(WebKitWebView* view);
// event_delivery.cpp
int install_event_delivery(GuiHost& host);

// The calling side of a page request: window label and whether the page is one of ours.
CallOrigin origin_of(const GuiHost& host, WebKitWebView* view);

}  // namespace vm::host::gui
