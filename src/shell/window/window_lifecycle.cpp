/*
 * Decides what a window's close request does and ends the program at most once. install wires the
 * close requests to decide_close and the destruction of "main" to end_program; decide_close lets
 * the window go, leaves the choice to the page or ends the program. The mutex covers the desktop
 * and the steps, which are copied out so that callbacks run unlocked, while atomics carry the
 * pending request between threads.
 */
#include "shell/window/window_lifecycle.hpp"

#include <thread>

#include "shell/window/splash.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/plugins.hpp"

namespace vm::shell {

namespace {
constexpr const char* kLogTarget = "velmaris_lib";
}

// A step added after end_program has taken its copy of the list is never run.
void WindowLifecycle::add_before_exit(std::function<void()> step) {
  std::lock_guard<std::mutex> l(mutex_);
  before_exit_.push_back(std::move(step));
}

void WindowLifecycle::install(host::AppContext& app, Desktop desktop, std::chrono::milliseconds bound) {
  host::Windows* windows = desktop.windows;
  {
    std::lock_guard<std::mutex> l(mutex_);
    app_ = &app;
    desktop_ = std::move(desktop);
    bound_ = bound;
  }
  if (!windows) return;
  // Weak, so the window layer's handlers do not keep this object alive; once it is gone, closes
  // are simply allowed. The object must be owned by a shared_ptr for this to work.
  std::weak_ptr<WindowLifecycle> weak = weak_from_this();
  windows->set_close_handler([weak](const std::string& label) {
    auto self = weak.lock();
    return self ? self->decide_close(label) : true;
  });
  // Only a "main" that exists by now is watched, so install has to come after its creation.
  if (windows->exists(kMainWindow)) {
    windows->on_destroyed(kMainWindow, [weak] {
      if (auto self = weak.lock()) self->end_program();
    });
  }
}

bool WindowLifecycle::with_windows(std::function<void(host::Windows&)> task) {
  Desktop desktop;
  {
    std::lock_guard<std::mutex> l(mutex_);
    desktop = desktop_;
  }
  if (!desktop.windows || !desktop.run_on_main) return false;
  host::Windows* windows = desktop.windows;
  desktop.run_on_main([windows, task = std::move(task)] { task(*windows); });
  return true;
}

bool WindowLifecycle::decide_close(const std::string& label) {
  host::AppContext* app;
  {
    std::lock_guard<std::mutex> l(mutex_);
    app = app_;
  }
  if (label == kSplashWindow && app && splash_handed_off(*app)) return true;  // the hand-off
  if (label == kMainWindow && app && host::page_listens(*app, kMainWindow, kCloseRequestedEvent)) {
    route_to_page();
    return false;
  }
  // Any other close ends the program, including the splash's before the hand-off; false keeps the
  // window until the exit.
  end_program();
  return false;
}

void WindowLifecycle::route_to_page() {
  // The page heard "velmaris://close-requested" already; it answers by holding the close back
  // or by destroying the window. Each request gets the whole bound.
  uint64_t id = ++requests_;
  // A newer request replaces the older one. With requests at 0 s and 5 s and a 10 s bound, the
  // first timer wakes to find id 2 and gives up; the second can act at 15 s.
  waiting_ = id;
  std::chrono::milliseconds bound;
  std::function<void(std::function<void()>)> run_on_main;
  {
    std::lock_guard<std::mutex> l(mutex_);
    bound = bound_;
    run_on_main = desktop_.run_on_main;
  }
  std::weak_ptr<WindowLifecycle> weak = weak_from_this();
  std::thread([weak, id, bound, run_on_main] {
    std::this_thread::sleep_for(bound);
    auto self = weak.lock();
    if (!self || self->waiting_ != id || !run_on_main) return;
    run_on_main([weak, id, bound] {
      auto self = weak.lock();
      // Checked again because the page may have answered while this task waited for the main
      // thread.
      if (!self || self->waiting_ != id) return;
      log_warn(kLogTarget, "[window] la fenêtre « main » n'a pas répondu à la demande de fermeture en " +
                               std::to_string(bound.count() / 1000) + " s : l'application se ferme");
      self->end_program();
    });
  }).detach();
}

bool WindowLifecycle::hold_close(const std::string& window) {
  if (window != kMainWindow) return false;
  // No request has id 0, so timers already running find a mismatch and do nothing.
  waiting_ = 0;
  return true;
}

void WindowLifecycle::end_program() {
  // The exchange lets one caller through, even if the timeout and the destruction of "main" both
  // arrive here.
  if (ending_.exchange(true)) return;
  waiting_ = 0;
  std::vector<std::function<void()>> steps;
  std::function<void(int)> request_exit;
  {
    std::lock_guard<std::mutex> l(mutex_);
    steps = before_exit_;
    request_exit = desktop_.request_exit;
  }
  for (auto& step : steps) {
    try {
      step();
    } catch (const std::exception& e) {
      log_error(kLogTarget, std::string("[window] étape de fermeture en échec : ") + e.what());
    }
  }
  if (request_exit) request_exit(0);
}

void manage_lifecycle_state(host::StateRegistry& states) { states.manage(std::make_shared<WindowLifecycle>()); }

void register_lifecycle_commands(host::CommandTable& table) {
  table.add_sync("hold_window_close", [](host::Invocation& call) {
    auto lifecycle = call.state<WindowLifecycle>("lifecycle");
    if (!lifecycle->hold_close(call.window()))
      throw host::CommandError("the close of window '" + call.window() + "' cannot be held back");
    return Json(nullptr);
  });
}

}  // namespace vm::shell
