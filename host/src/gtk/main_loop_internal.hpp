// Between the main-loop helpers and run_gui().
#pragma once

namespace vm::host::detail {

// Called by run_gui() on the main thread before the loop starts: request_exit() from now on
// quits the loop through `quit_loop` instead of ending the process directly.
void claim_main_loop(void (*quit_loop)());
bool exit_requested();
int exit_status();

}  // namespace vm::host::detail
