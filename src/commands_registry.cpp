#include "commands_registry.hpp"

#include "launch/opened_files.hpp"
#include "shell/window_commands.hpp"
#include "storage/migration.hpp"
#include "storage/projects_schema.hpp"
#include "updater/update_commands.hpp"
#include "updater/updater_plugin.hpp"
#include "vault_password/vault_password.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/sql.hpp"
#include "velmaris/host/vault.hpp"

// Each module adds its declaration here and one line to the lists below.

namespace vm {

void register_ffmpeg_commands(host::CommandTable&);
void register_storage_commands(host::CommandTable&);
void manage_ffmpeg_state(host::StateRegistry&);
void register_proxy_commands(host::CommandTable&);
void manage_proxy_state(host::StateRegistry&);
void register_audio_bridge_commands(host::CommandTable&);
void manage_audio_bridge_state(host::StateRegistry&);

void register_all_commands(host::AppContext& app) {
  host::register_host_plugins(app);
  // startup-data runs before the projects database opens
  app.plugins().add(app, storage::migration::make_startup_data_plugin());
  host::register_sql_plugin(app, {{{storage::kProjectsDatabase, storage::projects_migrations()}},
                                  {storage::kProjectsDatabase}});
  // The vault plug-in, its keys derived with the salt file "stronghold.salt" of the local data folder.
  host::add_vault_plugin(app);
  app.plugins().add(app, updater::make_updater_plugin());

  // Application commands, module by module:
  // register_<module>_commands(app.commands());
  shell::register_window_commands(app.commands());
  register_ffmpeg_commands(app.commands());
  register_storage_commands(app.commands());
  register_proxy_commands(app.commands());
  register_audio_bridge_commands(app.commands());
  launch::register_launch_commands(app.commands());
  vault_password::register_commands(app.commands());
  updater::register_commands(app.commands());
}

void manage_all_states(host::AppContext& app) {
  // manage_<module>_state(app.states());
  manage_ffmpeg_state(app.states());
  manage_proxy_state(app.states());
  manage_audio_bridge_state(app.states());
  launch::manage_launch_state(app.states());
}

}  // namespace vm
