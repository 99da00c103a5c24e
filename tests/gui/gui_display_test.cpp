// The window layer on a real display (run through with-display.sh). Each run of the main loop
// happens in a child process of its own: exit requests are once per process.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "velmaris/host/app.hpp"
#include "velmaris/host/assets.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/config.hpp"
#include "velmaris/host/window.hpp"

namespace vm::host {
namespace {

const AssetTable& tiny_assets() {
  static const AssetTable table = AssetTable::from_entries({{"/index.html", "<!doctype html><html><body>page</body></html>"}});
  return table;
}

// Runs the loop with `setup` and ends the process with 40 + the status run_gui returned.
// A loop that never ends fails the test instead of holding it.
[[noreturn]] void run_and_exit(SetupHook setup) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(99);
  }).detach();
  static AppContext app(1, 2);
  static AppConfig config = build_config(tiny_assets());
  int status = run_gui(app, config, GuiOptions{}, std::move(setup));
  std::_Exit(40 + status);
}

GtkWindow* toplevel(const char* label) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), label) == 0) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

class GuiDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A skip would count as a pass: without a display the test fails, so it cannot hide.
    if (!std::getenv("DISPLAY")) FAIL() << "needs a display (run through with-display.sh)";
  }
};

TEST_F(GuiDisplay, SetupFailureStopsStartupWith101) {
  EXPECT_EXIT(run_and_exit([] { throw std::runtime_error("the vault plug-in cannot be added"); }), ::testing::ExitedWithCode(101),
              "Failed to setup app: the vault plug-in cannot be added");
}

TEST_F(GuiDisplay, ClosingEitherWindowFromTheDesktopEndsWithStatusZero) {
  for (const char* label : {"main", "splashscreen"}) {
    EXPECT_EXIT(run_and_exit([label] {
                  running_windows()->show(label);
                  // As the window manager's close button does: a delete event.
                  run_on_main([label] { gtk_window_close(toplevel(label)); });
                }),
                ::testing::ExitedWithCode(40), "")
        << label;
  }
}

TEST_F(GuiDisplay, AnExitRequestedFromAnotherThreadEndsTheLoopWithItsStatus) {
  EXPECT_EXIT(run_and_exit([] { std::thread([] { request_exit(1); request_exit(7); }).detach(); }),
              ::testing::ExitedWithCode(41), "");
}

TEST_F(GuiDisplay, WindowsAreMadeHiddenFromTheirRecords) {
  EXPECT_EXIT(run_and_exit([] {
                Windows* w = running_windows();
                int bad = 0;
                if (!w || w->labels() != std::vector<std::string>{"main", "splashscreen"}) bad |= 1;
                if (w->is_visible("main") || w->is_visible("splashscreen")) bad |= 2;
                GtkWindow* main = toplevel("main");
                GtkWindow* splash = toplevel("splashscreen");
                int mw = 0, mh = 0, sw = 0, sh = 0;
                gtk_window_get_default_size(main, &mw, &mh);
                gtk_window_get_default_size(splash, &sw, &sh);
                if (mw != 1280 || mh != 720 || sw != 600 || sh != 360) bad |= 4;
                if (!gtk_window_get_decorated(main) || gtk_window_get_decorated(splash)) bad |= 8;
                if (g_strcmp0(gtk_window_get_title(main), "Velmaris") != 0) bad |= 16;
                w->show("splashscreen");
                if (!w->is_visible("splashscreen") || w->is_visible("main")) bad |= 32;
                bool threw = false;
                try {
                  w->show("nope");
                } catch (const WindowError& e) {
                  threw = std::string(e.what()) == "window 'nope' not found";
                }
                if (!threw) bad |= 64;
                std::_Exit(bad);
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(GuiDisplay, ACloseHandlerCanKeepOrLetGoAWindow) {
  // The splash window goes (destruction handler runs), the main window stays and ends the loop.
  EXPECT_EXIT(run_and_exit([] {
                Windows* w = running_windows();
                w->set_close_handler([](const std::string& label) {
                  if (label == "splashscreen") return true;
                  request_exit(3);
                  return false;
                });
                w->on_destroyed("splashscreen", [w] {
                  if (w->exists("splashscreen") || !w->exists("main")) std::_Exit(90);
                  w->request_close("main");
                });
                w->request_close("splashscreen");
              }),
              ::testing::ExitedWithCode(43), "");
}

}  // namespace
}  // namespace vm::host
