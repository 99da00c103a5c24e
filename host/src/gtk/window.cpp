// The application's windows: a GTK toplevel around one web view each, made from the window
// records of the configuration.
#include <cstdio>

#include "gui.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/webview_wire.hpp"

namespace vm::host::gui {

namespace {

struct WindowSignals {
  GuiHost* host;
  WebWindow* window;
};

GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0}; }

// Transparent windows paint their own background (the configured colour or nothing) so the
// page's transparent parts show what lies behind the window.
gboolean paint_background(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const auto* colour = static_cast<const std::optional<Rgba>*>(data);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (*colour) {
    GdkRGBA c = to_gdk(**colour);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  } else {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  }
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

std::string page_uri(const std::string& url) {
  std::string path = url;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return std::string(kAppOrigin) + "/" + path;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& s = *static_cast<WindowSignals*>(data);
  try {
    return s.host->decide_close(s.window->label) ? FALSE : TRUE;
  } catch (const std::exception& e) {
    log_error("velmaris::host", std::string("[window] close handler failed: ") + e.what());
    return TRUE;
  }
}

// window.close() in the page, or a WebDriver "close window".
void on_view_close(WebKitWebView*, gpointer data) {
  auto& s = *static_cast<WindowSignals*>(data);
  try {
    if (s.window->window && s.host->decide_close(s.window->label)) gtk_widget_destroy(s.window->window);
  } catch (const std::exception& e) {
    log_error("velmaris::host", std::string("[window] close handler failed: ") + e.what());
  }
}

// Every navigation of a window, its main frame as its sub-frames, and every request for a new
// window stays on the application's own pages: a followed link or a script cannot bring a
// foreign page into a view that holds the IPC bridge and the asset scheme. Other addresses are
// refused and logged (handing them to the desktop is the opener's work).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own handling
  auto& s = *static_cast<WindowSignals*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string uri = raw ? raw : "";
  if (is_app_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (!s.window->forced_uri.empty() && uri == s.window->forced_uri && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    s.window->forced_uri.clear();  // a test hook's one load
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const char* kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "new window" : "navigation";
  log_warn("velmaris::host", "[window] " + std::string(kind) + " of '" + s.window->label + "' to " + uri +
                                 " refused: only the application's own pages are shown");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A new page (a reload, a forced load) or an ended web process takes the old page's listeners
// with it: the back end must not wait for an answer from a page that is gone.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& s = *static_cast<WindowSignals*>(data);
  forget_page_listeners(s.host->app, s.window->label);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto& s = *static_cast<WindowSignals*>(data);
  log_error("velmaris::host", "[window] the web process of '" + s.window->label + "' ended");
  forget_page_listeners(s.host->app, s.window->label);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& s = *static_cast<WindowSignals*>(data);
  s.window->window = nullptr;
  s.window->view = nullptr;
  forget_page_listeners(s.host->app, s.window->label);
  auto handlers = std::move(s.window->on_destroyed);
  for (auto& handler : handlers) {
    try {
      handler();
    } catch (const std::exception& e) {
      log_error("velmaris::host", std::string("[window] destruction handler failed: ") + e.what());
    }
  }
}

void apply_window_record(GtkWindow* window, const WindowConfig& c) {
  if (c.title) gtk_window_set_title(window, c.title->c_str());
  gtk_window_set_default_size(window, static_cast<int>(c.width), static_cast<int>(c.height));
  if (c.min_width || c.min_height || c.max_width || c.max_height) {
    GdkGeometry g{};
    int hints = 0;
    if (c.min_width || c.min_height) {
      g.min_width = static_cast<int>(c.min_width.value_or(0));
      g.min_height = static_cast<int>(c.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (c.max_width || c.max_height) {
      g.max_width = static_cast<int>(c.max_width.value_or(G_MAXSHORT));
      g.max_height = static_cast<int>(c.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &g, GdkWindowHints(hints));
  }
  if (c.x && c.y) gtk_window_move(window, static_cast<int>(*c.x), static_cast<int>(*c.y));
  else if (c.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, c.resizable);
  gtk_window_set_decorated(window, c.decorations);
  gtk_window_set_deletable(window, c.closable);
  gtk_window_set_accept_focus(window, c.focusable);
  gtk_window_set_focus_on_map(window, c.focus);
  gtk_window_set_keep_above(window, c.always_on_top);
  gtk_window_set_keep_below(window, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
  if (c.visible_on_all_workspaces) gtk_window_stick(window);
  if (c.maximized) gtk_window_maximize(window);
  if (c.fullscreen) gtk_window_fullscreen(window);
}

WebKitWebView* make_view(GuiHost& host, const WindowConfig& c, WebKitUserContentManager* manager) {
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context, "user-content-manager",
                                            manager, "website-policies", policies, "is-controlled-by-automation",
                                            host.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (c.user_agent) webkit_settings_set_user_agent(settings, c.user_agent->c_str());
  enable_media_capture(view);
  if (c.transparent || c.background_color) {
    GdkRGBA bg = c.background_color ? to_gdk(*c.background_color) : GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &bg);
  }
  return view;
}

}  // namespace

std::unique_ptr<WebWindow> create_window(GuiHost& host, const WindowConfig& c) {
  auto w = std::make_unique<WebWindow>();
  w->label = c.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_widget_set_name(w->window, c.label.c_str());
  apply_window_record(window, c);

  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);
    g_signal_connect(w->window, "draw", G_CALLBACK(paint_background), const_cast<std::optional<Rgba>*>(&c.background_color));
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  attach_ipc_bridge(host, manager);
  w->view = make_view(host, c, manager);
  install_browser_defaults(host, manager, w->view);
  g_object_unref(manager);  // the view holds it

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  auto* signals = new WindowSignals{&host, w.get()};  // lives as long as the process
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), signals);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), signals);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), signals);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), signals);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), signals);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), signals);

  webkit_web_view_load_uri(w->view, page_uri(c.url).c_str());
  if (c.visible) gtk_widget_show(w->window);
  return w;
}

}  // namespace vm::host::gui
