// What closing a window does. The splash window goes quietly once the hand-off has begun and
// ends the program before it. A close request of the main window is the page's to decide (it may
// hold the close back to save the project): the window stays, the page destroys it when it lets
// it close, and the program ends when "main" is destroyed. A page that does not answer within the
// bound (hung, or gone) does not keep the program alive. A page that does not listen to close
// requests at all lets the close end the program at once.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmaris/host/commands.hpp"
#include "velmaris/host/window.hpp"

namespace vm::shell {

inline constexpr const char* kCloseRequestedEvent = "velmaris://close-requested";
inline constexpr std::chrono::milliseconds kPageCloseAnswerBound{10000};

// The running window layer as the shell reaches it. The application entry provides it once the
// windows exist; velmaris-cli has none, and the shell's window commands then find no window.
struct Desktop {
  host::Windows* windows = nullptr;                        // used on the main thread only
  std::function<void(std::function<void()>)> run_on_main;  // any thread
  std::function<void(int)> request_exit;                   // any thread; the first status wins
};

// Managed state (registered empty at start-up, installed by the set-up).
class WindowLifecycle : public std::enable_shared_from_this<WindowLifecycle> {
 public:
  // Steps run once, in registration order, just before a window close ends the program: the
  // local engines' grammar server gets its kill request here. Exceptions are logged and dropped.
  void add_before_exit(std::function<void()> step);

  // Main thread. Takes the desktop, decides its windows' close requests and ends the program when
  // "main" is destroyed. `bound`: how long a close request of "main" waits for the page's answer.
  void install(host::AppContext& app, Desktop desktop, std::chrono::milliseconds bound = kPageCloseAnswerBound);

  // Any thread: runs `task` with the windows on the main thread. False (and `task` dropped)
  // without a desktop.
  bool with_windows(std::function<void(host::Windows&)> task);

  // The close decision for a request of `label` (main thread): true lets the window be destroyed.
  bool decide_close(const std::string& label);

  // The page of `window` holds its close request back (it answers, and will destroy the window
  // when it lets it close). False for a window whose close cannot be held.
  bool hold_close(const std::string& window);

  // Runs the before-exit steps (once) and asks the program to end with status 0.
  void end_program();

 private:
  void route_to_page();

  std::mutex mutex_;
  host::AppContext* app_ = nullptr;
  Desktop desktop_;
  std::chrono::milliseconds bound_ = kPageCloseAnswerBound;
  std::vector<std::function<void()>> before_exit_;
  std::atomic<bool> ending_{false};
  // The close request of "main" waiting for the page's answer (0: none).
  std::atomic<uint64_t> waiting_{0};
  std::atomic<uint64_t> requests_{0};
};

void manage_lifecycle_state(host::StateRegistry& states);
// hold_window_close (sync): the calling page holds its window's close request back.
void register_lifecycle_commands(host::CommandTable& table);

}  // namespace vm::shell
