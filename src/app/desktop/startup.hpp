// The program's start-up: the order in which plug-ins, states and handlers are registered, the
// configuration built on a thread of its own, then the windows and the main loop.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "velmaris/host/commands.hpp"
#include "velmaris/host/config.hpp"

namespace vm::app {

struct LaunchOptions {
  bool automation = false;          // "--automation", given by WebKitWebDriver
  std::vector<std::string> others;  // every other argument, in order
};

// "--automation" is taken out of the arguments; a build without the test hooks ignores it, with
// a line on standard error, and never runs under WebDriver.
LaunchOptions parse_launch_args(int argc, char** argv);

inline constexpr const char* kTestCommandsVariable = "VELMARIS_E2E_TEST_COMMANDS";

// Whether the end-to-end commands are registered: the variable's value is exactly "1" and the
// build holds the test hooks; a build without them refuses the variable (with a line on
// standard error).
bool test_commands_enabled(const char* value, bool hooks);

inline constexpr size_t kConfigThreadStack = 8u * 1024 * 1024;

// Runs `task` on a new thread with an 8 MiB stack named "velmaris-config" and waits for it.
// Returns false when the thread cannot be created. Exceptions from `task` are caught on that
// thread and returned in `error` (with `failed` set).
struct BigStackResult {
  bool started = false;
  bool failed = false;
  std::string error;
};
BigStackResult run_on_config_thread(const std::function<void()>& task);

// One step of the application's set-up, run on the main thread once the hidden windows exist.
struct SetupStep {
  const char* name;
  void (*run)(host::AppContext& app, const std::vector<std::string>& args);
};
// The set-up's steps in their order; `args` are the process arguments (program path first).
const std::vector<SetupStep>& app_setup_steps();
void run_app_setup(host::AppContext& app, const std::vector<std::string>& args);

// Never returns: exit status 0 when a window closes, 1 from quit_app, 101 when start-up fails.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vm::app
