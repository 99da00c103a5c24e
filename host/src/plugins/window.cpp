// The window plug-in: the window operations the interface's own title bar needs, forwarded to
// the window layer.
#include <stdexcept>

#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/window.hpp"

namespace vm::host {

// Doubles as the list of what the page may call. The window layer also answers "state" and
// "apply_state", which the window-state plug-in uses; they are absent here, so this plug-in does
// not register them.
const std::vector<std::string>& WindowControls::commands() {
  static const std::vector<std::string> names = {
      "minimize",      "maximize",      "unmaximize",    "toggle_maximize", "internal_toggle_maximize",
      "is_maximized",  "is_minimized",  "is_fullscreen", "set_fullscreen",  "is_focused",
      "is_visible",    "is_decorated",  "is_resizable",  "is_maximizable",  "is_minimizable",
      "is_closable",   "is_enabled",    "close",         "destroy",         "start_dragging",
      "theme",         "set_theme",     "title",         "scale_factor",    "inner_size",
      "outer_size",    "inner_position", "outer_position", "get_all_windows"};
  return names;
}

namespace {

class WindowPlugin : public Plugin {
 public:
  std::string name() const override { return "window"; }
  void register_commands(PluginCommands& c) override {
    for (const std::string& command : WindowControls::commands()) {
      // Each handler keeps its own copy of the command name. The window controls are looked up at
      // every call, so registration can happen before they exist.
      c.add_sync(command, [command](Invocation& call) {
        auto controls = call.app().states().try_get<WindowControls>();
        if (!controls) throw CommandError("window needs the application windows");
        // Without a label the command acts on the window that made the call.
        std::string label = call.opt_str("label").value_or(call.window());
        // These two exception types become command errors; others pass through unchanged.
        try {
          return controls->window_command(label, command, call.args());
        } catch (const WindowError& e) {
          throw CommandError(e.what());
        } catch (const std::invalid_argument& e) {
          throw CommandError("invalid args for command `" + call.name() + "`: " + e.what());
        }
      });
    }
  }
};

}  // namespace

std::shared_ptr<Plugin> make_window_plugin() { return std::make_shared<WindowPlugin>(); }

}  // namespace vm::host
