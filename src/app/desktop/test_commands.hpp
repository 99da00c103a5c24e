// Commands that exist only for the end-to-end tests and benchmarks. This file is linked only into
// a build with the test hooks (CMake option VELMARIS_TEST_HOOKS); start-up registers them when
// VELMARIS_E2E_TEST_COMMANDS=1 (see test_commands_enabled in startup.hpp):
//   e2e_echo        (sync)  any args -> {"window": <caller's label>, "args": <args>}
//   e2e_echo_async  (async) the same, answered from the runtime
//   e2e_emit        (async) {event, payload, target?} -> null; emits from a runtime thread to
//                           `target` or every window
//   e2e_echo_raw    (raw body, async) -> {"size": <bytes>, "base64": <the body>}
//   e2e_sink_raw    (raw body, async) -> {"size": <bytes>}
//   e2e_force_load  (sync)  {window, url} -> null; loads a foreign page in that window
//   e2e_drop_files  (sync)  {window, paths: [absolute paths]} -> null; ends a file drag on that
//                           window's web view with those files
//   e2e_main_loop_stalls (sync) {reset?} -> {sampledMs, blockedMs, longestMs, stalls, busyMs,
//                           heldMs, heldLongestMs, heldStalls, cpuWaitMs, cpuMs, waitsKnown, work}:
//                           how long the main loop was held since the sampler started or was last
//                           reset, also without its thread's waits for a CPU (the first call
//                           starts it; see main_loop_probe.hpp)
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm::app {

void register_test_commands(host::CommandTable& table);

}  // namespace vm::app
