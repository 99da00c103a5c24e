// The window-state plug-in: each window's size, position, maximised and full-screen state kept
// in the configuration folder, saved when a window is asked to close and restored on request.
// Hidden windows are not saved.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "velmaris/base/log.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/instance.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::host {

namespace {

constexpr const char* kLogTarget = "velmaris::window_state";
constexpr const char* kFileName = ".window-state.json";

// Kept in the application's shared states, so that the free functions for saving and restoring can
// reach the options without the plug-in object.
struct WindowStateConfig {
  WindowStateOptions options;
  bool denied(const std::string& label) const {
    return std::find(options.denylist.begin(), options.denylist.end(), label) != options.denylist.end();
  }
};

// A missing file, unreadable JSON or a top-level value that is not an object all count as no saved
// state. The next save then writes a new file over it.
Json read_states() {
  std::ifstream in(window_state_file(), std::ios::binary);
  if (!in) return Json::object();
  std::string text((std::istreambuf_iterator<char>(in)), {});
  try {
    Json j = vm::parse_json_strict(text);
    return j.is_object() ? j : Json::object();
  } catch (const std::exception& e) {
    log_warn(kLogTarget, std::string("[window-state] unreadable saved state, starting afresh: ") + e.what());
    return Json::object();
  }
}

// Throws a plain runtime_error; the command handlers turn it into a command error and the close
// handler logs it.
std::shared_ptr<WindowStateConfig> config_of(AppContext& app) {
  auto c = app.states().try_get<WindowStateConfig>();
  if (!c) throw std::runtime_error("the window-state plug-in is not registered");
  return c;
}

std::shared_ptr<WindowControls> controls_of(AppContext& app) {
  auto c = app.states().try_get<WindowControls>();
  if (!c) throw std::runtime_error("window-state needs the application windows");
  return c;
}

unsigned flags_arg(Invocation& call, unsigned fallback) {
  auto f = call.opt_integer("flags");
  // Tests whether the argument is present, not its value: an explicit 0 selects nothing, while an
  // absent one takes the configured flags.
  return f ? static_cast<unsigned>(*f) : fallback;
}

class WindowStatePlugin : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateOptions options) : options_(std::move(options)) {}
  std::string name() const override { return "window-state"; }
  void register_commands(PluginCommands& c) override {
    // Must be in place before a command runs, because config_of throws without it.
    c.app().states().manage(std::make_shared<WindowStateConfig>(WindowStateConfig{options_}));
    c.add_sync("filename", [](Invocation&) { return Json(kFileName); });
    c.add_sync("save_window_state", [](Invocation& call) {
      try {
        save_window_states(call.app(), flags_arg(call, config_of(call.app())->options.flags));
      } catch (const std::exception& e) {
        throw CommandError(e.what());
      }
      return Json(nullptr);
    });
    c.add_sync("restore_state", [](Invocation& call) {
      std::string label = call.str("label");
      try {
        // The result is not passed on: the page gets null whether or not there was a state to
        // restore.
        restore_window_state(call.app(), label, flags_arg(call, config_of(call.app())->options.flags));
      } catch (const std::exception& e) {
        throw CommandError(e.what());
      }
      return Json(nullptr);
    });
  }
  // Every close request saves the windows' state first (the close may end the program).
  void setup(AppContext& app) override {
    AppContext* context = &app;
    // The sink keeps a bare pointer to the application, which must therefore outlive it.
    app.events().add_sink([context](const Event& e) {
      if (e.name != "velmaris://close-requested" || !context->states().try_get<WindowControls>()) return;
      // A failed save is logged and goes no further, so it does not disturb the handling of the
      // close request.
      try {
        save_window_states(*context, config_of(*context)->options.flags);
      } catch (const std::exception& ex) {
        log_warn(kLogTarget, std::string("[window-state] not saved: ") + ex.what());
      }
    });
  }

 private:
  WindowStateOptions options_;
};

}  // namespace

std::string window_state_file() { return app_paths().config + "/" + kFileName; }

void save_window_states(AppContext& app, unsigned flags) {
  auto config = config_of(app);
  auto controls = controls_of(app);
  // Starts from the saved file, so entries of windows that are denied, hidden or no longer open
  // are written back unchanged.
  Json states = read_states();
  for (const Json& l : controls->window_command("", "get_all_windows", Json::object())) {
    std::string label = l.get<std::string>();
    if (config->denied(label)) continue;
    Json now = controls->window_command(label, "state", Json::object());
    // A window never shown (or hidden again) still has its creation geometry, not the user's: the
    // splash hand-off's close and a quit from the splash leave the saved geometry alone.
    if (now["visible"] == false) continue;
    // Building on the old entry keeps the fields whose flag is off.
    Json entry = states.contains(label) && states[label].is_object() ? states[label] : Json::object();
    // A window saved at 800 by 600 and then maximised keeps that size in its entry, with
    // "maximized" set to true, so it can return to 800 by 600 later.
    bool kept_geometry = now["maximized"] == true || now["fullscreen"] == true;  // keep the normal geometry
    if ((flags & kStateSize) && !kept_geometry) {
      entry["width"] = now["width"];
      entry["height"] = now["height"];
    }
    if ((flags & kStatePosition) && !kept_geometry) {
      entry["x"] = now["x"];
      entry["y"] = now["y"];
    }
    if (flags & kStateMaximized) entry["maximized"] = now["maximized"];
    if (flags & kStateFullscreen) entry["fullscreen"] = now["fullscreen"];
    if (flags & kStateVisible) entry["visible"] = now["visible"];
    if (flags & kStateDecorations) entry["decorated"] = now["decorated"];
    states[label] = entry;
  }
  std::error_code ec;
  // An error here is not examined; the write that follows needs the folder.
  std::filesystem::create_directories(app_paths().config, ec);
  write_file_atomic(window_state_file(), vm::to_compact(states));
}

// Returns false, without touching a window, when the label is denied or has no saved entry. True
// means that the state was handed to the window layer, even if the flags selected nothing.
bool restore_window_state(AppContext& app, const std::string& label, unsigned flags) {
  auto config = config_of(app);
  if (config->denied(label)) return false;
  Json states = read_states();
  if (!states.contains(label) || !states[label].is_object()) return false;
  // Refers into `states`, which must stay alive until the fields are copied.
  const Json& saved = states[label];
  Json apply = Json::object();
  // Copies the fields chosen by a flag and leaves out those never saved. With the size flag alone,
  // a saved width 800, height 600 and maximized true yields just the width and height.
  auto take = [&](unsigned flag, std::initializer_list<const char*> keys) {
    if (!(flags & flag)) return;
    for (const char* k : keys)
      if (saved.contains(k)) apply[k] = saved[k];
  };
  take(kStateSize, {"width", "height"});
  take(kStatePosition, {"x", "y"});
  take(kStateMaximized, {"maximized"});
  take(kStateFullscreen, {"fullscreen"});
  take(kStateVisible, {"visible"});
  take(kStateDecorations, {"decorated"});
  controls_of(app)->window_command(label, "apply_state", apply);
  return true;
}

std::shared_ptr<Plugin> make_window_state_plugin(WindowStateOptions options) {
  return std::make_shared<WindowStatePlugin>(std::move(options));
}

}  // namespace vm::host
