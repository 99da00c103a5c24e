// The shell's registrations, module by module, in the table's order.
#include "shell/commands.hpp"

#include "shell/launch/opened_files.hpp"
#include "shell/updater/update_commands.hpp"
#include "shell/vault_password/vault_password.hpp"
#include "shell/window/splash.hpp"
#include "shell/window/window_commands.hpp"
#include "shell/window/window_lifecycle.hpp"

namespace vm {

// No included header declares these three, so a parameter list changed in the file named beside it
// shows up only when linking.
void register_crash_commands(host::CommandTable&);    // crash/crash_commands.cpp
void register_fonts_commands(host::CommandTable&);    // fonts/system_fonts.cpp
void register_discord_commands(host::CommandTable&);  // discord/discord_commands.cpp

// Kept apart from the service group because other modules' commands stand between the two in the
// table.
void register_shell_window_commands(host::CommandTable& table) {
  shell::register_window_commands(table);
  shell::register_splash_commands(table);
  shell::register_lifecycle_commands(table);
}

// The order of these calls is the order of the table, so moving a line moves that module's
// commands.
void register_shell_service_commands(host::CommandTable& table) {
  launch::register_launch_commands(table);
  vault_password::register_commands(table);
  updater::register_commands(table);
  register_crash_commands(table);
  register_fonts_commands(table);
  register_discord_commands(table);
}

}  // namespace vm
