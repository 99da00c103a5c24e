// Window commands of the application shell.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm::app {

// show_splashscreen_window (sync).
void register_window_commands(host::CommandTable& table);

}  // namespace vm::app
