// run_gui: GTK, the web context, the windows, the set-up, then the main loop.
#include <cstdio>
#include <stdexcept>

#include "desktop_services.hpp"
#include "gui.hpp"
#include "velmaris/host/assets.hpp"
#include "velmaris/host/test_hooks.hpp"
#include "main_loop_internal.hpp"

namespace vm::host {
namespace {

// Every window shows the 32 x 32 application icon, decoded from the embedded page icon.
void install_default_icon(const AppConfig& config) {
  const AssetTable& table = config.assets ? *config.assets : embedded_assets();
  std::optional<std::string> png = table.get("/favicon.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace

int run_gui(AppContext& app, const AppConfig& config, const GuiOptions& options, SetupHook setup) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display (DISPLAY unset or unreachable)");
  detail::claim_main_loop([] { gtk_main_quit(); });
  install_default_icon(config);

  // Lives until the process ends: its windows and signal data are referenced from GTK callbacks
  // up to the very last iteration of the loop.
  // A build without the test hooks never runs under WebDriver automation, whatever it is asked.
  GuiOptions effective = options;
  effective.automation = kTestHooks && options.automation;
  auto* host = new gui::GuiHost(app, config, effective);
  gui::create_web_context(*host);
  for (const WindowConfig& record : config.windows) {
    if (record.create) host->windows.push_back(gui::create_window(*host, record));
  }
  set_running_windows(host);
  gui::install_desktop_services(*host);
  gui::install_event_delivery(*host);

  if (setup) {
    try {
      setup();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
      exit_process(101);
    } catch (...) {
      std::fprintf(stderr, "Failed to setup app: unknown error\n");
      exit_process(101);
    }
  }

  gtk_main();
  set_running_windows(nullptr);
  return detail::exit_status();
}

}  // namespace vm::host
