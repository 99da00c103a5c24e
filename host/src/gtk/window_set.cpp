// The Windows interface over the window layer's own records.
#include "gui.hpp"
#include "velmaris/host/test_hooks.hpp"

namespace vm::host::gui {

// Also returns the record of a destroyed window, so callers must test `window` before they use it.
// The list keeps ownership.
WebWindow* GuiHost::find(std::string_view label) const {
  for (const auto& w : windows) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

// Pass a real view: a destroyed window's record holds a null one, which a null argument would
// match.
WebWindow* GuiHost::find_view(WebKitWebView* view) const {
  for (const auto& w : windows) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

// The operations below get their window through this check, so GTK is not handed the null pointer
// of a destroyed one.
WebWindow& GuiHost::live(std::string_view label) const {
  WebWindow* w = find(label);
  if (!w || !w->window) throw WindowError("window '" + std::string(label) + "' not found");
  return *w;
}

bool GuiHost::decide_close(const std::string& label) {
  // The page hears of every close request, whichever way it came and whatever is decided.
  app.events().emit_to(label, "velmaris://close-requested", nullptr);
  // True tells the caller to destroy the window. Without a handler a close request asks the
  // application to exit, and false keeps the window until then.
  if (close_handler_) return close_handler_(label);
  request_exit(0);
  return false;
}

bool GuiHost::exists(std::string_view label) const {
  WebWindow* w = find(label);
  return w && w->window;
}

std::vector<std::string> GuiHost::labels() const {
  std::vector<std::string> out;
  for (const auto& w : windows) {
    if (w->window) out.push_back(w->label);
  }
  return out;
}

// This is GTK's shown flag: a minimised window still counts as visible.
bool GuiHost::is_visible(std::string_view label) const { return gtk_widget_get_visible(live(label).window); }

void GuiHost::show(std::string_view label) { gtk_widget_show(live(label).window); }

void GuiHost::hide(std::string_view label) { gtk_widget_hide(live(label).window); }

void GuiHost::focus(std::string_view label) {
  WebWindow& w = live(label);
  gtk_window_present(GTK_WINDOW(w.window));
  // Presenting raises the toplevel; the view needs the keyboard focus as well for keys to reach
  // the page.
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

void GuiHost::force_load(std::string_view label, const std::string& url) {
  if constexpr (!kTestHooks) {
    Windows::force_load(label, url);
  } else {
    WebWindow& w = live(label);
    // Must be set before the load starts: the navigation policy lets this one address through and
    // then clears it.
    w.forced_uri = url;
    webkit_web_view_load_uri(w.view, url.c_str());
  }
}

void GuiHost::request_close(std::string_view label) {
  WebWindow& w = live(label);
  // The close handler may already have destroyed the window, which sets `window` to null, so it is
  // read again after the decision.
  if (decide_close(w.label) && w.window) gtk_widget_destroy(w.window);
}

void GuiHost::destroy(std::string_view label) { gtk_widget_destroy(live(label).window); }

void GuiHost::on_destroyed(std::string_view label, std::function<void()> handler) {
  // Handlers run once, in the order they were added, when GTK destroys the window.
  live(label).on_destroyed.push_back(std::move(handler));
}

}  // namespace vm::host::gui
