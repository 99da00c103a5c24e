// File drops at the GTK level: a uri-list handed to a web view's drop signal reaches the page's
// events as absolute paths. Runs on a private display (with-display.sh), one process per run.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "velmaris/host/app.hpp"
#include "velmaris/host/assets.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/config.hpp"
#include "velmaris/host/plugins.hpp"

namespace vm::host {
namespace {

const AssetTable& page() {
  static const AssetTable table = AssetTable::from_entries({{"/index.html", "<!doctype html><html><body>page</body></html>"}});
  return table;
}

WebKitWebView* view_of(const char* label) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), label) == 0) found = gtk_bin_get_child(GTK_BIN(l->data));
  g_list_free(all);
  return found ? WEBKIT_WEB_VIEW(found) : nullptr;
}

const char* kUris[] = {"file:///tmp/films/%C3%89pisode%202.rezeru", "https://example.org/not-a-file", nullptr};

void provide(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
  gtk_selection_data_set_uris(data, const_cast<gchar**>(kUris));
}

// The selection data comes from a real X selection of our own, as a drag's would.
void drop_through_selection() {
  GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("VELMARIS_TEST_DROP"));
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_clipboard_set_with_data(clipboard, &target, 1, provide, nullptr, nullptr);
  gtk_clipboard_request_contents(
      clipboard, gdk_atom_intern_static_string("text/uri-list"),
      [](GtkClipboard*, GtkSelectionData* data, gpointer) {
        g_signal_emit_by_name(view_of("main"), "drag-data-received", nullptr, 12, 34, data, 0u, 0u);
      },
      nullptr);
}

TEST(GuiDrop, AUriListDropReachesThePageAsAbsolutePaths) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run through with-display.sh)";
  EXPECT_EXIT(
      {
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(60));
          std::_Exit(99);
        }).detach();
        static AppContext app(1, 2);
        static AppConfig config = build_config(page());
        app.events().add_sink([](const Event& e) {
          if (e.name != "velmaris://drag-drop") return;
          bool right = e.target == "main" && e.payload["paths"] == Json::array({"/tmp/films/Épisode 2.rezeru"}) &&
                       e.payload["position"] == Json({{"x", 12}, {"y", 34}});
          std::fprintf(stderr, "drop %s\n", e.payload.dump().c_str());
          std::_Exit(right ? 50 : 51);
        });
        run_gui(app, config, GuiOptions{}, [] { run_on_main(drop_through_selection); });
        std::_Exit(52);
      },
      ::testing::ExitedWithCode(50), "drop");
}

}  // namespace
}  // namespace vm::host

namespace vm::host {
namespace {

// The real dialog service: a message box shown over the main loop while a worker waits; the
// user's button (pressed here by the test) is the command's answer.
TEST(GuiDialogs, AMessageBoxAnswersTheButtonPressed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run through with-display.sh)";
  EXPECT_EXIT(
      {
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(60));
          std::_Exit(99);
        }).detach();
        static AppContext app(2, 2);
        static AppConfig config = build_config(page());
        register_host_plugins(app);
        run_gui(app, config, GuiOptions{}, [] {
          dispatch(app, "plugin:dialog|message", Json{{"message", "Supprimer ?"}, {"buttons", "YesNo"}}, {},
                   CallOrigin{"main", true}, [](Answer a) {
                     std::fprintf(stderr, "answer %s\n", a.value.dump().c_str());
                     std::_Exit(a.ok && a.value == "Yes" ? 50 : 51);
                   });
          // Press "Oui" once the box is up.
          g_timeout_add(50, [](gpointer) -> gboolean {
            GList* all = gtk_window_list_toplevels();
            bool pressed = false;
            for (GList* l = all; l; l = l->next)
              if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
                gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_YES);
                pressed = true;
              }
            g_list_free(all);
            return pressed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
          }, nullptr);
        });
        std::_Exit(52);
      },
      ::testing::ExitedWithCode(50), "answer \"Yes\"");
}

}  // namespace
}  // namespace vm::host
