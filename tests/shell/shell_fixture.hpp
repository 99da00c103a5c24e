// A window set that records what is asked of it and a main loop the test drives, around an
// application context with the shell's states and commands.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "shell/window/splash.hpp"
#include "shell/window/window_lifecycle.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/window.hpp"

namespace vm::shell::testing {

class RecordingWindows : public host::Windows {
 public:
  std::vector<std::string> present{"main", "splashscreen"};
  std::vector<std::string> visible;
  std::vector<std::string> calls;

  bool exists(std::string_view l) const override { return std::find(present.begin(), present.end(), l) != present.end(); }
  std::vector<std::string> labels() const override { return present; }
  bool is_visible(std::string_view l) const override { return std::find(visible.begin(), visible.end(), l) != visible.end(); }
  void show(std::string_view l) override {
    check(l);
    calls.push_back("show " + std::string(l));
    visible.emplace_back(l);
  }
  void hide(std::string_view l) override { calls.push_back("hide " + std::string(l)); }
  void focus(std::string_view l) override {
    check(l);
    calls.push_back("focus " + std::string(l));
  }
  // As the window layer does: the close handler decides, a window let go is destroyed.
  void request_close(std::string_view l) override {
    check(l);
    calls.push_back("close " + std::string(l));
    if (!close_handler || close_handler(std::string(l))) destroy(l);
  }
  void destroy(std::string_view l) override {
    check(l);
    calls.push_back("destroy " + std::string(l));
    std::string label(l);
    std::erase(present, label);
    std::erase(visible, label);
    auto handlers = std::move(destroyed[label]);
    destroyed.erase(label);
    for (auto& h : handlers) h();
  }
  void set_close_handler(CloseHandler h) override { close_handler = std::move(h); }
  void on_destroyed(std::string_view l, std::function<void()> h) override { destroyed[std::string(l)].push_back(std::move(h)); }

  CloseHandler close_handler;
  std::map<std::string, std::vector<std::function<void()>>> destroyed;

 private:
  void check(std::string_view l) const {
    if (!exists(l)) throw host::WindowError("window '" + std::string(l) + "' not found");
  }
};

// Tasks posted "to the main thread" wait here until the test runs them.
class DrivenLoop {
 public:
  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> l(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs what is queued (and what those tasks queue). Returns how many ran.
  int run_pending() {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> l(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.erase(tasks_.begin());
      }
      task();
      ++ran;
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

// An application context with the shell's states and commands, and the events it emitted.
struct ShellWorld {
  ShellWorld() {
    host::register_host_plugins(app);
    manage_splash_state(app.states());
    manage_lifecycle_state(app.states());
    register_splash_commands(app.commands());
    register_lifecycle_commands(app.commands());
    app.events().add_sink([this](const host::Event& e) {
      std::lock_guard<std::mutex> l(events_mutex);
      events.push_back(e);
    });
  }

  // The desktop as the application entry installs it, with `bound` for the page's answer.
  void install(std::chrono::milliseconds bound = kPageCloseAnswerBound) {
    Desktop d;
    d.windows = &windows;
    d.run_on_main = [this](std::function<void()> t) { loop.post(std::move(t)); };
    d.request_exit = [this](int status) {
      std::lock_guard<std::mutex> l(events_mutex);
      exits.push_back(status);
    };
    lifecycle()->install(app, std::move(d), bound);
  }

  std::shared_ptr<WindowLifecycle> lifecycle() { return app.states().try_get<WindowLifecycle>(); }

  // One call from the page of `window`, its main-thread work run as the loop would.
  host::Answer call(const std::string& name, Json args = Json::object(), const std::string& window = "main") {
    auto answer = std::make_shared<std::promise<host::Answer>>();
    auto future = answer->get_future();
    // The pages' channel: the arguments as JSON text.
    host::dispatch_text(app, name, args.dump(), host::CallOrigin{window, true},
                        [answer](host::Answer a) { answer->set_value(std::move(a)); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      loop.run_pending();
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << name << " never answered";
        return {false, Json("no answer")};
      }
    }
    return future.get();
  }

  std::vector<std::string> event_names() {
    std::lock_guard<std::mutex> l(events_mutex);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.name.rfind("plugin:", 0) != 0) out.push_back(e.name);
    return out;
  }
  std::vector<int> exit_requests() {
    std::lock_guard<std::mutex> l(events_mutex);
    return exits;
  }

  host::AppContext app{2, 2};
  RecordingWindows windows;
  DrivenLoop loop;
  std::mutex events_mutex;
  std::vector<host::Event> events;
  std::vector<int> exits;
};

class ShellTest : public ::testing::Test, public ShellWorld {};

}  // namespace vm::shell::testing
