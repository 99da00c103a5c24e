// File drops on the web views: a drag carrying a uri-list is taken from WebKit (which would
// otherwise load the dropped file) and announced to the page with absolute paths.
#include "desktop_services.hpp"
#include "velmaris/host/test_hooks.hpp"

namespace vm::host::gui {

namespace {

struct DropState {
  GuiHost* host;
  std::string label;
  bool inside = false;     // between the first motion and the leave or drop
  bool announced = false;  // drag-enter sent for this drag
  bool dropping = false;   // the data asked for is the drop's
  guint leave_source = 0;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_uris(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!carries_uris(context)) return FALSE;  // WebKit's own drags (text, links inside the page)
  if (s.leave_source) {
    g_source_remove(s.leave_source);
    s.leave_source = 0;
  }
  if (!s.inside) {
    s.inside = true;
    s.announced = false;
    s.dropping = false;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // drag-enter goes out with the paths
  } else {
    s.host->app.events().emit_to(s.label, "velmaris://drag-over", Json{{"position", position(x, y)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean emit_leave(gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  s.leave_source = 0;
  if (!s.dropping) {
    s.inside = false;
    s.host->app.events().emit_to(s.label, "velmaris://drag-leave", nullptr);
  }
  return G_SOURCE_REMOVE;
}

// GTK sends a leave just before every drop: the leave is only told to the page when no drop
// follows in the same turn of the loop.
void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!s.inside || !carries_uris(context)) return;
  if (!s.leave_source) s.leave_source = g_idle_add(emit_leave, &s);
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!carries_uris(context)) return FALSE;
  s.dropping = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

// Data without a drag context is a drop handed over directly (a synthetic drop).
void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!selection || gtk_selection_data_get_target(selection) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  bool drop = !context || s.dropping;
  if (drop) {
    deliver_uri_list(*s.host, s.label, uris, x, y, true);
    s.inside = false;
    s.dropping = false;
    s.announced = true;
    if (context) gtk_drag_finish(context, TRUE, FALSE, time);
  } else if (!s.announced) {
    s.announced = true;
    deliver_uri_list(*s.host, s.label, uris, x, y, false);
  }
}

}  // namespace

void deliver_uri_list(GuiHost& host, const std::string& window, const std::vector<std::string>& uris, int x, int y,
                      bool drop) {
  Json paths = Json::array();
  for (const std::string& uri : uris) {
    gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr);  // file URIs only
    if (!file) continue;
    paths.push_back(std::string(file));
    g_free(file);
  }
  host.app.events().emit_to(window, drop ? "velmaris://drag-drop" : "velmaris://drag-enter",
                            Json{{"paths", paths}, {"position", position(x, y)}});
}

namespace {

// The uri-list of a test drop, owned by a selection of our own until the next one replaces it:
// the view receives real selection data, as from a desktop drag.
struct TestDrop {
  std::vector<std::string> uris;
};

void provide_test_drop(GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
  std::vector<gchar*> list;
  for (const std::string& u : static_cast<TestDrop*>(user)->uris) list.push_back(const_cast<gchar*>(u.c_str()));
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void forget_test_drop(GtkClipboard*, gpointer user) { delete static_cast<TestDrop*>(user); }

struct TestDropTarget {
  GuiHost* host;
  std::string label;
};

void receive_test_drop(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<TestDropTarget> target(static_cast<TestDropTarget*>(user));
  WebWindow* w = target->host->find(target->label);
  if (!w || !w->view || !data) return;
  // No drag context: the drop signal's handler takes the data as a finished drop.
  g_signal_emit_by_name(w->view, "drag-data-received", nullptr, 0, 0, data, 0u, 0u);
}

}  // namespace

void GuiHost::drop_uris(std::string_view label, const std::vector<std::string>& uris) {
  if constexpr (!kTestHooks) {
    Windows::drop_uris(label, uris);
  } else {
    WebWindow& w = live(label);
    GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("VELMARIS_TEST_DROP"));
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    auto* drop = new TestDrop{uris};
    if (!gtk_clipboard_set_with_data(clipboard, &target, 1, provide_test_drop, forget_test_drop, drop)) {
      delete drop;
      throw WindowError("test drop: the selection could not be taken");
    }
    gtk_clipboard_request_contents(clipboard, uri_list_atom(), receive_test_drop, new TestDropTarget{this, w.label});
  }
}

void attach_drop_target(GuiHost& host, WebWindow& window) {
  auto* s = new DropState{&host, window.label};  // lives as long as the process
  GtkWidget* view = GTK_WIDGET(window.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), s);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), s);
}

void install_desktop_services(GuiHost& host) {
  host.app.states().manage<WindowControls>(std::make_shared<GtkWindowControls>(host));
  host.app.states().manage<DialogService>(std::make_shared<GtkDialogService>(host));
  set_process_exit_handler([](int code) { request_exit(code); });
  attach_window_events(host);
  for (const auto& w : host.windows)
    if (w->view) attach_drop_target(host, *w);
}

}  // namespace vm::host::gui
