// The shell's registrations. Its commands come in two places of the table: the windows first of
// all, the desktop services after the media server and the audio bridge.
//
// Files: window/ (splash hand-off, close lifecycle, hold_window_close), launch/ (project files and deep links),
// logging/, crash/, fonts/, discord/, vault_password/, updater/, linux_startup/.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm {

// window/: window operations, the splash hand-off, the window close lifecycle.
void register_shell_window_commands(host::CommandTable& table);
// launch/, vault_password/, updater/, crash/, fonts/, discord/.
void register_shell_service_commands(host::CommandTable& table);

}  // namespace vm
