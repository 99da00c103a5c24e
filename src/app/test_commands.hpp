// Commands that exist only for the end-to-end tests and benchmarks (VELMARIS_E2E_TEST_COMMANDS=1):
//   e2e_echo        (sync)  any args -> {"window": <caller's label>, "args": <args>}
//   e2e_echo_async  (async) the same, answered from the runtime
//   e2e_emit        (async) {event, payload, target?} -> null; emits from a runtime thread to
//                           `target` or every window
//   e2e_echo_raw    (raw body, async) -> {"size": <bytes>, "base64": <the body>}
//   e2e_sink_raw    (raw body, async) -> {"size": <bytes>}
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm::app {

inline constexpr const char* kTestCommandsVariable = "VELMARIS_E2E_TEST_COMMANDS";

// True when the variable is exactly "1".
bool test_commands_enabled();
void register_test_commands(host::CommandTable& table);

}  // namespace vm::app
