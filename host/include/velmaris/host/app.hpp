// The desktop side of the host: one GTK main loop, the application's windows with their web
// views, and the process exit. Everything here that touches GTK runs on the main thread; the
// functions marked "any thread" marshal themselves there.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vm::host {

class AppContext;
struct AppConfig;

struct GuiOptions {
  // Started by WebKitWebDriver ("--automation"): the web views are created under automation
  // control so a WebDriver session can reach both windows, and developer extras are on.
  bool automation = false;
};

// Runs on the main thread once the windows exist (hidden), before the loop dispatches anything.
// A throw stops start-up: "Failed to setup app: <what>" on standard error, exit status 101.
using SetupHook = std::function<void()>;

// Initialises GTK, creates the web context (schemes, IPC bridge, event delivery) and the windows
// of `config`, runs `setup`, then runs the main loop until request_exit(). Returns the exit
// status. `app` and `config` must outlive the call. Call once, on the main thread.
// No display: throws std::runtime_error.
int run_gui(AppContext& app, const AppConfig& config, const GuiOptions& options, SetupHook setup);

// Any thread. Ends the main loop; run_gui() then returns `status`. The first request wins.
// Without a running loop (headless host), the process exits at once with `status`.
void request_exit(int status);

// Any thread. Runs `task` on the main loop; tasks posted from one thread run in posting order.
// On the main thread itself the task still waits for the loop (never re-enters the caller).
// Exceptions thrown by `task` are logged and dropped.
void run_on_main(std::function<void()> task);

// True on the thread that runs (or will run) the main loop.
bool on_main_thread();

// Told what the main loop ran for the host and how long it took: `kind` is "command" (a page's
// message, sync bodies included), "answer" (a reply sent back), "event" (a delivery), "scheme"
// (a custom-scheme request) or "task" (anything else posted), `name` the command, event or scheme.
// Only a test build's main-loop sampler sets one; main thread only.
using MainLoopObserver = void (*)(const char* kind, const std::string& name, int64_t elapsed_us);
void set_main_loop_observer(MainLoopObserver observer);

// Flushes standard streams and ends the process with `status` without running static
// destructors (worker threads may still be running).
[[noreturn]] void exit_process(int status);

}  // namespace vm::host
