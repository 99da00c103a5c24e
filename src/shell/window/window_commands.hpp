// Window commands of the application shell. Registered in every process that answers the
// command table (the app and velmaris-cli); without windows they answer an error.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm::shell {

// show_splashscreen_window (sync).
void register_window_commands(host::CommandTable& table);

}  // namespace vm::shell
