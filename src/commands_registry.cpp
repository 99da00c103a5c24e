#include "commands_registry.hpp"

#include "launch/opened_files.hpp"
#include "storage/projects_schema.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/sql.hpp"

// Each module adds its declaration here and one line to the lists below.

namespace vm {

void register_ffmpeg_commands(host::CommandTable&);
void manage_ffmpeg_state(host::StateRegistry&);

void register_all_commands(host::AppContext& app) {
  host::register_host_plugins(app);
  // The "startup-data" plug-in goes here: its set-up must end before the SQL plug-in opens
  // projects.db.
  host::register_sql_plugin(app, {{{storage::kProjectsDatabase, storage::projects_migrations()}},
                                  {storage::kProjectsDatabase}});

  // Application commands, module by module:
  // register_<module>_commands(app.commands());
  register_ffmpeg_commands(app.commands());
  launch::register_launch_commands(app.commands());
}

void manage_all_states(host::AppContext& app) {
  // manage_<module>_state(app.states());
  manage_ffmpeg_state(app.states());
  launch::manage_launch_state(app.states());
}

}  // namespace vm
