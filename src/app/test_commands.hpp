// Commands that exist only for the end-to-end tests and benchmarks (VELMARIS_E2E_TEST_COMMANDS=1
// in a build with the test hooks):
//   e2e_echo        (sync)  any args -> {"window": <caller's label>, "args": <args>}
//   e2e_echo_async  (async) the same, answered from the runtime
//   e2e_emit        (async) {event, payload, target?} -> null; emits from a runtime thread to
//                           `target` or every window
//   e2e_echo_raw    (raw body, async) -> {"size": <bytes>, "base64": <the body>}
//   e2e_sink_raw    (raw body, async) -> {"size": <bytes>}
//   e2e_force_load  (sync)  {window, url} -> null; loads a foreign page in that window
//   e2e_drop_files  (sync)  {window, paths: [absolute paths]} -> null; ends a file drag on that
//                           window's web view with those files
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm::app {

inline constexpr const char* kTestCommandsVariable = "VELMARIS_E2E_TEST_COMMANDS";

// True when the variable is exactly "1" and the build holds the test hooks; a shipped build
// refuses the variable (with a line on standard error).
bool test_commands_enabled();
bool test_commands_enabled(const char* value, bool hooks);
void register_test_commands(host::CommandTable& table);

}  // namespace vm::app
