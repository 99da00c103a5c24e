// The splash hand-off: the splash page hands its summary (the splash payload) to the main
// window, the splash window closes and its destruction shows the main window with its saved
// geometry.
#pragma once
#include <optional>

#include "velmaris/base/guarded.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/window.hpp"

namespace vm::shell {

inline constexpr const char* kSplashWindow = "splashscreen";
inline constexpr const char* kMainWindow = "main";

// The payload waiting for the main window, and whether the hand-off has begun (set once by
// splash_done, never reset). The two guards are never held together.
struct SplashState {
  Guarded<std::optional<Json>> payload;
  Guarded<bool> handed_off;
};

// Reads a SplashPayload argument into its written form: {projects, currentUser}, each project
// with its ten fixed keys (absent optional values as null) followed by the optional keys that
// have a value, the user as {id ("" when absent), name, email, image when set}. Unknown keys are
// dropped. Throws vm::JsonError with the reader's texts ("missing field `name`", "invalid type:
// ..., expected a string").
Json read_splash_payload(const Json& value);

// The hand-off flag; an unreadable (poisoned) flag counts as false.
bool splash_handed_off(host::AppContext& app);

// The main-thread half of splash_done: announces a stored payload with "splash-payload-ready",
// lets the splash window go and, once it is destroyed, shows "main", restores its saved geometry
// and gives it the focus. Throws host::WindowError when a window is missing (a second call after
// the hand-off); "main" is still shown then if the splash went without showing it.
void hand_off_windows(host::AppContext& app, host::Windows& windows);

// splash_done {payload} (async) and consume_splash_payload (sync); show_splashscreen_window is
// registered with the window commands.
void register_splash_commands(host::CommandTable& table);
void manage_splash_state(host::StateRegistry& states);

}  // namespace vm::shell
