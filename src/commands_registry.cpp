#include "commands_registry.hpp"

#include "app/commands.hpp"
#include "audio_bridge/commands.hpp"
#include "audio_bridge/relay_auth.hpp"
#include "audio_jobs/commands.hpp"
#include "cloud/cloud_media/download_commands.hpp"
#include "cloud/commands.hpp"
#include "engines/commands.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "engines/grammar/commands.hpp"
#include "engines/local_separation/mod.hpp"
#include "export/commands.hpp"
#include "media/commands.hpp"
#include "media/proxy/commands.hpp"
#include "media/shot_detection/shot_detection.hpp"
#include "media/waveform/waveform_peaks.hpp"
#include "shell/commands.hpp"
#include "shell/launch/opened_files.hpp"
#include "shell/updater/updater_plugin.hpp"
#include "shell/window/splash.hpp"
#include "shell/window/window_lifecycle.hpp"
#include "storage/commands.hpp"
#include "storage/data_migration/migration.hpp"
#include "storage/project/projects_schema.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/sql.hpp"
#include "velmaris/host/vault.hpp"

// Each subsystem folder registers its modules in its own commands.cpp (declared in its
// commands.hpp); a new module adds its line there. The table's order is kept: a subsystem whose
// commands come in two places has one entry point for each.

namespace vm {

void register_all_commands(host::AppContext& app) {
  host::register_host_plugins(app);
  // startup-data runs before the projects database opens
  app.plugins().add(app, data_migration::make_startup_data_plugin());
  host::register_sql_plugin(app, {{{storage::kProjectsDatabase, storage::projects_migrations()}},
                                  {storage::kProjectsDatabase}});
  // The vault plug-in, its keys derived with the salt file "stronghold.salt" of the local data folder.
  host::add_vault_plugin(app);
  app.plugins().add(app, updater::make_updater_plugin());

  // Application commands, subsystem by subsystem:
  register_shell_window_commands(app.commands());
  register_engines_ffmpeg_commands(app.commands());
  register_storage_commands(app.commands());
  register_app_commands(app.commands());
  register_media_playback_commands(app.commands());
  register_audio_bridge_commands(app.commands());
  register_shell_service_commands(app.commands());
  register_media_analysis_commands(app.commands());
  register_audio_bridge_relay_commands(app.commands());
  register_export_commands(app.commands());
  register_engines_runtime_commands(app.commands());
  register_audio_jobs_commands(app.commands());
  register_cloud_media_commands(app.commands());
}

void manage_all_states(host::AppContext& app) {
  // manage_<module>_state(app.states());
  shell::manage_splash_state(app.states());  // SplashState comes first of the managed states
  shell::manage_lifecycle_state(app.states());
  manage_ffmpeg_state(app.states());
  manage_proxy_state(app.states());
  manage_audio_bridge_state(app.states());
  launch::manage_launch_state(app.states());
  manage_waveform_state(app.states());
  manage_shot_detection_state(app.states());
  manage_native_audio_state(app.states());
  manage_video_export_state(app.states());
  manage_dub_export_state(app.states());
  manage_video_clip_state(app.states());
  manage_cloud_download_state(app.states());
  manage_audio_export_state(app.states());
  manage_local_separation_state(app.states());
  grammar::manage_grammar_state(app.states());  // after the lifecycle: its stop runs before exit
}

}  // namespace vm
