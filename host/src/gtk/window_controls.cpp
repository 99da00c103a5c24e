// The window plug-in's operations and window events over GTK.
#include <cmath>
#include <optional>
#include <stdexcept>

#include "desktop_services.hpp"
#include "velmaris/host/desktop_plugins.hpp"

namespace vm::host::gui {

namespace {

// Before the widget is realised it has no GdkWindow, so the zero state makes "is_minimized" and
// "is_fullscreen" answer false.
GdkWindowState state_of(GtkWidget* w) {
  GdkWindow* g = gtk_widget_get_window(w);
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

// A missing key and a value of another type get the same error: 0 or "true" is not taken for a
// boolean.
bool flag(const Json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_boolean()) throw std::invalid_argument(std::string("`") + key + "` must be a boolean");
  return args[key].get<bool>();
}

// Commands and events both build their JSON here, so a page reads the same keys from "inner_size"
// and from a resize event.
Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// Sizes and positions in physical pixels, as the page's window API expects.
Json frame(GtkWidget* widget, bool outer, bool size) {
  GtkWindow* window = GTK_WINDOW(widget);
  // GTK and GDK count in logical pixels here; each result is multiplied by this whole-number
  // factor, so 800 x 600 at scale 2 is reported as 1600 x 1200.
  int scale = gtk_widget_get_scale_factor(widget);
  GdkWindow* g = gtk_widget_get_window(widget);
  // The frame extents include the window manager's decorations. Without a GdkWindow there is no
  // frame to ask for, and an outer request falls through to GTK's own values below.
  if (outer && g) {
    GdkRectangle r{};
    gdk_window_get_frame_extents(g, &r);
    return size ? size_json(r.width * scale, r.height * scale) : position_json(r.x * scale, r.y * scale);
  }
  int a = 0, b = 0;
  if (size) gtk_window_get_size(window, &a, &b);
  else gtk_window_get_position(window, &a, &b);
  return size ? size_json(a * scale, b * scale) : position_json(a * scale, b * scale);
}

// The setting belongs to GTK's default settings object, not to one window, so each window gives
// the same answer.
std::string current_theme() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

}  // namespace

// Runs one named command on one window. Queries return from their own branch; commands that act
// fall out of the chain and answer null. "close" goes through the close decision and may leave the
// window open, while "destroy" skips that decision.
Json GtkWindowControls::window_command(const std::string& label, const std::string& command, const Json& args) {
  // Handled before the lookup, because the list must be available whatever `label` holds.
  if (command == "get_all_windows") {
    Json out = Json::array();
    for (const auto& l : host_.labels()) out.push_back(l);
    return out;
  }
  WebWindow* found = host_.find(label);
  // The record of a destroyed window stays in the list with a null `window`, so both cases must be
  // tested before GTK gets the pointer.
  if (!found || !found->window) throw WindowError("window '" + label + "' not found");
  GtkWidget* widget = found->window;
  GtkWindow* window = GTK_WINDOW(widget);

  if (command == "minimize") gtk_window_iconify(window);
  else if (command == "maximize") gtk_window_maximize(window);
  else if (command == "unmaximize") gtk_window_unmaximize(window);
  else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
  } else if (command == "is_maximized") return gtk_window_is_maximized(window) != FALSE;
  else if (command == "is_minimized") return (state_of(widget) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  else if (command == "is_fullscreen") return (state_of(widget) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  else if (command == "set_fullscreen") {
    // The argument is checked before either call, so a bad `value` throws and leaves the window as
    // it was.
    if (flag(args, "value")) gtk_window_fullscreen(window);
    else gtk_window_unfullscreen(window);
  } else if (command == "is_focused") return gtk_window_is_active(window) != FALSE;
  else if (command == "is_visible") return gtk_widget_get_visible(widget) != FALSE;
  else if (command == "is_decorated") return gtk_window_get_decorated(window) != FALSE;
  else if (command == "is_resizable") return gtk_window_get_resizable(window) != FALSE;
  else if (command == "is_maximizable") return gtk_window_get_resizable(window) != FALSE;
  else if (command == "is_minimizable") return true;
  else if (command == "is_closable") return gtk_window_get_deletable(window) != FALSE;
  else if (command == "is_enabled") return gtk_widget_get_sensitive(widget) != FALSE;
  else if (command == "close") host_.request_close(label);
  else if (command == "destroy") host_.destroy(label);
  else if (command == "start_dragging") {
    // Called from the page's mouse-down on the title bar: the button is still held.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    // Without a seat or a pointer device the drag starts from 0, 0. Otherwise the position is in
    // root-window coordinates, which the move drag expects.
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the primary button. No GDK event is at hand to supply a timestamp, hence
    // GDK_CURRENT_TIME.
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  } else if (command == "theme") return current_theme();
  else if (command == "set_theme") {
    // Null is a valid theme but an absent key is an error, so the two are told apart before the
    // value is read.
    if (!args.contains("theme")) throw std::invalid_argument("`theme` is required");
    const Json& t = args["theme"];
    if (!t.is_null() && !(t.is_string() && (t == "light" || t == "dark")))
      throw std::invalid_argument("`theme` is \"light\", \"dark\" or null");
    // Null differs from "dark" and so clears the preference just as "light" does. The change
    // reaches all windows of the process.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", t == "dark" ? TRUE : FALSE, nullptr);
  } else if (command == "title") {
    // GTK returns null for a window whose title was never set, and a std::string must not be built
    // from null.
    const char* t = gtk_window_get_title(window);
    return std::string(t ? t : "");
  } else if (command == "scale_factor") return gtk_widget_get_scale_factor(widget);
  else if (command == "inner_size") return frame(widget, false, true);
  else if (command == "outer_size") return frame(widget, true, true);
  else if (command == "inner_position") return frame(widget, false, false);
  else if (command == "outer_position") return frame(widget, true, false);
  else if (command == "state") {
    // Logical pixels, for the window-state plug-in.
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    // "apply_state" reads these same keys and passes the numbers to GTK unscaled, so a state saved
    // here can be handed back as it is. Scaling on one side only would make the window grow or
    // shrink at each restore.
    return Json{{"x", x}, {"y", y}, {"width", w}, {"height", h},
                {"maximized", gtk_window_is_maximized(window) != FALSE},
                {"fullscreen", (state_of(widget) & GDK_WINDOW_STATE_FULLSCREEN) != 0},
                {"visible", gtk_widget_get_visible(widget) != FALSE},
                {"decorated", gtk_window_get_decorated(window) != FALSE}};
  } else if (command == "apply_state") {
    // An absent key or a value that is not an integer, such as 800.5 or "800", gives no number.
    // The pair it belongs to is then skipped instead of the whole command failing.
    auto number = [&](const char* k) -> std::optional<int> {
      if (!args.contains(k) || !args[k].is_number_integer()) return std::nullopt;
      return static_cast<int>(args[k].get<int64_t>());
    };
    auto w = number("width"), h = number("height"), x = number("x"), y = number("y");
    // Both sides must be present and positive: 800 x 0 changes nothing. The default size serves a
    // window not shown yet, the resize one already on screen.
    if (w && h && *w > 0 && *h > 0) {
      gtk_window_set_default_size(window, *w, *h);
      gtk_window_resize(window, *w, *h);
    }
    // Negative coordinates are let through, since a monitor can lie to the left of or above the
    // origin.
    if (x && y) gtk_window_move(window, *x, *y);
    if (args.contains("decorated") && args["decorated"].is_boolean()) gtk_window_set_decorated(window, args["decorated"].get<bool>());
    // Size and position come first, so they are the normal geometry to which the window returns
    // when it is unmaximised. False or an absent key does not undo a maximised or fullscreen
    // state.
    if (args.value("maximized", false)) gtk_window_maximize(window);
    if (args.value("fullscreen", false)) gtk_window_fullscreen(window);
    // Visibility comes last, so a hidden window appears with its geometry already requested.
    // Without a boolean here it stays shown or hidden as it was.
    if (args.contains("visible") && args["visible"].is_boolean()) {
      if (args["visible"].get<bool>()) gtk_widget_show(widget);
      else gtk_widget_hide(widget);
    }
  } else throw std::invalid_argument("unknown window command " + command);
  return nullptr;
}

// --- events ----------------------------------------------------------------------------------

namespace {

// What was last reported for one window. The starting values match no real geometry, so the first
// configure event sends both a resize and a move.
struct Geometry {
  GuiHost* host;
  std::string label;
  int x = INT32_MIN, y = INT32_MIN, width = -1, height = -1;
};

// GTK sends the same event for moves and resizes, so it is compared with the last one and just the
// changed part is announced. A window of 800 x 600 moved from 10, 10 to 10, 50 sends a move and no
// resize.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
  auto& g = *static_cast<Geometry*>(data);
  int scale = gtk_widget_get_scale_factor(widget);
  if (e->width != g.width || e->height != g.height) {
    g.width = e->width;
    g.height = e->height;
    g.host->app.events().emit_to(g.label, "velmaris://resize", size_json(e->width * scale, e->height * scale));
  }
  int x = 0, y = 0;
  // Asked of GTK rather than taken from the event, so the page gets the same numbers as from
  // "inner_position".
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  if (x != g.x || y != g.y) {
    g.x = x;
    g.y = y;
    g.host->app.events().emit_to(g.label, "velmaris://move", position_json(x * scale, y * scale));
  }
  // TRUE would stop GTK's own handling of the event, which the window's layout depends on.
  return FALSE;
}

// Maximising or restoring may keep the size the configure event last saw (a tiling window
// manager); the title bar reads the state again on every resize, so one is sent.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* e, gpointer data) {
  auto& g = *static_cast<Geometry*>(data);
  // `changed_mask` holds the bits that differ from before, so leaving fullscreen counts as much as
  // entering it, while a change of focus or stickiness alone sends nothing.
  if (e->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) {
    int w = 0, h = 0, scale = gtk_widget_get_scale_factor(widget);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    // The stored geometry is left alone, so a configure event with a new size still sends its own
    // resize; the page may hear of the same size twice.
    g.host->app.events().emit_to(g.label, "velmaris://resize", size_json(w * scale, h * scale));
  }
  return FALSE;
}

// The event's name carries the whole message, so the payload is null. FALSE lets GTK go on to
// update its own focus state, which "is_focused" reads.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto& g = *static_cast<Geometry*>(data);
  g.host->app.events().emit_to(g.label, "velmaris://focus", nullptr);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto& g = *static_cast<Geometry*>(data);
  g.host->app.events().emit_to(g.label, "velmaris://blur", nullptr);
  return FALSE;
}

}  // namespace

// Connects the windows that are in the list at the time of the call, so it must run after they are
// created. A second call would connect the handlers again and send each event twice.
void attach_window_events(GuiHost& host) {
  for (const auto& w : host.windows) {
    if (!w->window) continue;
    // The label is copied, so the handlers do not depend on the window's record.
    auto* g = new Geometry{&host, w->label};  // lives as long as the process, like the window's signals
    gtk_widget_add_events(w->window, GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), g);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), g);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), g);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), g);
  }
  // "velmaris://close-requested" is emitted by the close decision itself (window_set.cpp), so a
  // close asked by the page or a WebDriver session is announced like the desktop's.
}

}  // namespace vm::host::gui
