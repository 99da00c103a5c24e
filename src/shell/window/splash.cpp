/*
 * Rebuilds the splash page's payload as checked JSON, keeps it in the shared SplashState and swaps
 * the splash window for the main one. splash_done stores the payload, sets the flag and posts
 * hand_off_windows to the main thread; that emits the payload and requests the splash's close, and
 * the destruction callback then runs show_main. The main page can get the payload from the event
 * or from consume_splash_payload, and only the latter empties the slot.
 */
#include "shell/window/splash.hpp"

#include "shell/window/window_lifecycle.hpp"
#include "velmaris/host/instance.hpp"

namespace vm::shell {

namespace {

// Returns its own argument by reference, so the caller's value must outlive the result.
const Json& object_of(const Json& value) {
  if (!value.is_object()) throw JsonError("invalid type: " + json_type_text(value) + ", expected a map");
  return value;
}

Json text_or_null(const Json& o, const char* key) {
  auto v = read_opt_string(o, key);
  return v ? Json(*v) : Json(nullptr);
}

// Copies field by field instead of taking the object whole, which is what drops unknown keys. The
// optional is tested, not the number: a tracksCount of 0 stays 0 and only an absent one becomes
// null.
Json read_project(const Json& value) {
  const Json& p = object_of(value);
  Json out = Json::object();
  out["id"] = read_string(p, "id");
  out["name"] = read_string(p, "name");
  out["path"] = read_string(p, "path");
  out["appDataPath"] = text_or_null(p, "appDataPath");
  out["lastOpened"] = read_string(p, "lastOpened");
  out["duration"] = text_or_null(p, "duration");
  auto tracks = read_opt_int(p, "tracksCount");
  out["tracksCount"] = tracks ? Json(*tracks) : Json(nullptr);
  out["videoPath"] = text_or_null(p, "videoPath");
  out["createdAt"] = read_string(p, "createdAt");
  out["updatedAt"] = read_string(p, "updatedAt");
  // The cloud and status fields are written only when they have a value.
  for (const char* key : {"status", "kind", "workspace"})
    if (auto v = read_opt_string(p, key)) out[key] = *v;
  if (auto v = read_opt_bool(p, "isCloud")) out["isCloud"] = *v;
  if (auto v = read_opt_string(p, "ownerId")) out["ownerId"] = *v;
  if (auto v = read_opt_int(p, "cloudVersion")) out["cloudVersion"] = *v;
  for (const char* key : {"lastSyncedAt", "syncRole", "mirrorAccount"})
    if (auto v = read_opt_string(p, key)) out[key] = *v;
  return out;
}

Json read_user(const Json& value) {
  const Json& u = object_of(value);
  Json out = Json::object();
  out["id"] = read_opt_string(u, "id").value_or("");
  out["name"] = read_string(u, "name");
  out["email"] = read_string(u, "email");
  if (auto image = read_opt_string(u, "image")) out["image"] = *image;
  return out;
}

// A poisoned guard answers its text, as the interface expects it.
template <class F>
auto locked(F&& f) {
  // The plain auto return type gives results back by value, so nothing points into the guarded
  // data once f has released its lock.
  try {
    return f();
  } catch (const PoisonedError& e) {
    throw host::CommandError(e.what());
  }
}

// Each step has its own try block, so a failed show or restore does not keep the later steps from
// running.
void show_main(host::AppContext& app, host::Windows& windows) {
  try {
    windows.show(kMainWindow);
  } catch (const std::exception&) {
  }
  try {
    host::restore_window_state(app, kMainWindow,
                               host::kStateSize | host::kStatePosition | host::kStateMaximized | host::kStateVisible);
  } catch (const std::exception&) {
    // The worst outcome: "main" without its saved geometry.
  }
  try {
    windows.focus(kMainWindow);
  } catch (const std::exception&) {
  }
}

Json splash_done(host::Invocation& call) {
  std::optional<Json> payload;
  auto given = call.args().find("payload");
  // An absent or null payload leaves the optional empty, and storing it below then clears whatever
  // an earlier call had left.
  if (given != call.args().end() && !given->is_null()) payload = call.read("payload", read_splash_payload);
  auto state = call.state<SplashState>("state");
  locked([&] { *state->payload.lock() = payload; });
  // Must be set before the close is requested: decide_close reads this flag, and while it is false
  // a close of the splash ends the program.
  locked([&] { *state->handed_off.lock() = true; });

  host::AppContext* app = &call.app();
  host::Responder answer = call.defer();
  auto lifecycle = app->states().try_get<WindowLifecycle>();
  // Exactly one of the two answers is given: with_windows returns false only when it has not
  // passed the task on, and otherwise the task answers on the main thread once hand_off_windows
  // returns or throws.
  bool posted = lifecycle && lifecycle->with_windows([app, answer](host::Windows& windows) {
    try {
      hand_off_windows(*app, windows);
      answer({true, nullptr});
    } catch (const std::exception& e) {
      answer({false, Json(e.what())});
    }
  });
  if (!posted) answer({false, Json(std::string("window '") + kSplashWindow + "' not found")});
  return nullptr;
}

Json consume_splash_payload(host::Invocation& call) {
  auto state = call.state<SplashState>("state");
  std::optional<Json> taken = locked([&] {
    auto guard = state->payload.lock();
    std::optional<Json> out = std::move(*guard);
    // A moved-from optional still holds a value, so without the reset a second call would not get
    // null. The guard covers both steps, so two callers cannot take the same payload.
    guard->reset();
    return out;
  });
  return taken ? *taken : Json(nullptr);
}

}  // namespace

// One malformed project or user rejects the whole payload, as the reader's exception passes
// straight through.
Json read_splash_payload(const Json& value) {
  const Json& o = object_of(value);
  Json out = Json::object();
  Json projects = Json::array();
  for (const Json& p : read_array(o, "projects")) projects.push_back(read_project(p));
  out["projects"] = std::move(projects);
  auto user = o.find("currentUser");
  out["currentUser"] = user == o.end() || user->is_null() ? Json(nullptr) : read_user(*user);
  return out;
}

bool splash_handed_off(host::AppContext& app) {
  auto state = app.states().try_get<SplashState>();
  if (!state) return false;
  try {
    return *state->handed_off.lock();
  } catch (const PoisonedError&) {
    return false;
  }
}

void hand_off_windows(host::AppContext& app, host::Windows& windows) {
  bool splash = windows.exists(kSplashWindow), main = windows.exists(kMainWindow);
  if (!splash || !main) {
    // The desktop closed the splash after the flag was set and before this ran: the hand-off
    // still ends with "main" on screen.
    if (main && !windows.is_visible(kMainWindow)) show_main(app, windows);
    // Names the window that is missing; when both are gone, it names the splash.
    throw host::WindowError(std::string("window '") + (splash ? kMainWindow : kSplashWindow) + "' not found");
  }
  std::optional<Json> stored;
  if (auto state = app.states().try_get<SplashState>()) {
    try {
      // Copied, not moved, so consume_splash_payload still finds it; the lock is released before
      // the event is emitted.
      stored = *state->payload.lock();
    } catch (const PoisonedError&) {
    }
  }
  // Kept in the state as well: the main page may not listen yet and asks consume_splash_payload.
  if (stored) app.events().emit("splash-payload-ready", *stored);
  host::AppContext* context = &app;
  host::Windows* both = &windows;
  // Registered before the close request, so the destruction cannot happen without the callback. It
  // holds raw pointers: app and windows must still be alive when it runs.
  windows.on_destroyed(kSplashWindow, [context, both] { show_main(*context, *both); });
  windows.request_close(kSplashWindow);
}

void register_splash_commands(host::CommandTable& table) {
  table.add_async("splash_done", splash_done);
  table.add_sync("consume_splash_payload", consume_splash_payload);
}

void manage_splash_state(host::StateRegistry& states) { states.manage(std::make_shared<SplashState>()); }

}  // namespace vm::shell
