#include "commands_registry.hpp"

#include "storage/migration.hpp"
#include "velmaris/host/plugins.hpp"

// Each module adds its declaration here and one line to the lists below.

namespace vm {

void register_ffmpeg_commands(host::CommandTable&);
void register_storage_commands(host::CommandTable&);
void register_crash_commands(host::CommandTable&);
void register_fonts_commands(host::CommandTable&);
void register_discord_commands(host::CommandTable&);
void manage_ffmpeg_state(host::StateRegistry&);

void register_all_commands(host::AppContext& app) {
  host::register_host_plugins(app);
  // startup-data runs before the projects database opens
  app.plugins().add(app, storage::migration::make_startup_data_plugin());

  // Application commands, module by module:
  // register_<module>_commands(app.commands());
  register_ffmpeg_commands(app.commands());
  register_storage_commands(app.commands());
  register_crash_commands(app.commands());
  register_fonts_commands(app.commands());
  register_discord_commands(app.commands());
}

void manage_all_states(host::AppContext& app) {
  // manage_<module>_state(app.states());
  manage_ffmpeg_state(app.states());
  (void)app;
}

}  // namespace vm
