// One running instance, deep links into it, and the windows' saved geometry.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/host/plugin.hpp"

namespace vm::host {

// --- single instance ------------------------------------------------------------------------
// A later launch's arguments (program path first) and working folder, in the running instance
// (on a thread of the plug-in's own).
using SecondInstanceHandler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
// Turns the plug-in on (the application does; velmaris-cli and tests leave it off). Its set-up
// then either hands this launch over to a running instance and exits (hand_over_or_exit), or
// listens.
void enable_single_instance(SecondInstanceHandler handler);
// "$XDG_RUNTIME_DIR/app.velmaris/instance.sock" (else "$TMPDIR/app.velmaris-<uid>/..."), its
// folder created private; a folder of another user or open to others is refused.
std::string single_instance_socket_path();
// What a later launch's hand-over came to; `reason` (French) says why it was refused: the
// arguments exceed the 1 MiB a hand-over may hold, or the running instance did not acknowledge.
struct HandOver {
  enum Result { NoInstance, Delivered, Refused } result;
  std::string reason;
};
HandOver hand_over_to_running_instance(const std::string& socket_path, const std::vector<std::string>& args,
                                       const std::string& cwd);
// The later launch's step: returns when no instance listens; otherwise ends the process, with
// status 0 once the running instance acknowledged, else with status 1 after a line on standard
// error.
void hand_over_or_exit(const std::string& socket_path, const std::vector<std::string>& args, const std::string& cwd);
std::shared_ptr<Plugin> make_single_instance_plugin();

// --- deep links -------------------------------------------------------------------------------
// The schemes come from the plug-in settings ({"desktop": {"schemes": ["velmaris"]}}).
std::shared_ptr<Plugin> make_deep_link_plugin(std::vector<std::string> schemes = {"velmaris"});
// The later launch's step: the first argument that is a URL of a registered scheme becomes the
// current list and is emitted as "deep-link://new-url" [url]. False when there was none.
bool handle_deep_link_args(AppContext& app, const std::vector<std::string>& args);
// The URLs of the first launch's arguments (or of the last later launch): nullopt when none.
std::optional<std::vector<std::string>> current_deep_links(AppContext& app);
// Registers each scheme with the desktop: a desktop entry "<exe name>-handler.desktop" under
// $XDG_DATA_HOME/applications running "<exe> %u", made the default handler through xdg-mime.
// Throws std::runtime_error with the reason.
void register_deep_link_schemes(AppContext& app);

// --- window state -----------------------------------------------------------------------------
// Flags of what is saved and restored.
enum WindowStateFlags : unsigned {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
};
struct WindowStateOptions {
  unsigned flags = kStateSize | kStatePosition | kStateMaximized | kStateFullscreen;
  std::vector<std::string> denylist = {"splashscreen"};
  bool restore_on_create = false;  // "main" is restored at the splash hand-off instead
};
std::shared_ptr<Plugin> make_window_state_plugin(WindowStateOptions options = {});
// "<config folder>/.window-state.json"
std::string window_state_file();
// Saves the geometry of every window that is not denied (main thread).
void save_window_states(AppContext& app, unsigned flags);
// Applies the saved geometry to one window (main thread); false when nothing is saved for it or
// it is denied.
bool restore_window_state(AppContext& app, const std::string& label, unsigned flags);

}  // namespace vm::host
