#include "commands_registry.hpp"

#include "launch/opened_files.hpp"
#include "shell/splash.hpp"
#include "shell/window_commands.hpp"
#include "shell/window_lifecycle.hpp"
#include "audio_separation/cloud_commands.hpp"
#include "cloud_media/upload_commands.hpp"
#include "cloud_thumbnail/commands.hpp"
#include "cloud_waveform/commands.hpp"
#include "cloud_media/download_commands.hpp"
#include "data_migration/migration.hpp"
#include "grammar/commands.hpp"
#include "local_separation/mod.hpp"
#include "storage/projects_schema.hpp"
#include "transcription/commands.hpp"
#include "updater/update_commands.hpp"
#include "updater/updater_plugin.hpp"
#include "vault_password/vault_password.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/sql.hpp"
#include "velmaris/host/vault.hpp"
#include "share_upload/commands.hpp"

// Each module adds its declaration here and one line to the lists below.

namespace vm {

void register_ffmpeg_commands(host::CommandTable&);
void register_data_migration_commands(host::CommandTable&);
void register_archive_commands(host::CommandTable&);
void register_storage_commands(host::CommandTable&);
void register_crash_commands(host::CommandTable&);
void register_fonts_commands(host::CommandTable&);
void register_discord_commands(host::CommandTable&);
void manage_ffmpeg_state(host::StateRegistry&);
void register_proxy_commands(host::CommandTable&);
void register_media_server_commands(host::CommandTable&);
void manage_proxy_state(host::StateRegistry&);
void register_waveform_commands(host::CommandTable&);
void manage_waveform_state(host::StateRegistry&);
void register_waveform_cache_commands(host::CommandTable&);
void register_thumbnail_commands(host::CommandTable&);
void register_encoder_commands(host::CommandTable&);
void register_shot_detection_commands(host::CommandTable&);
void manage_shot_detection_state(host::StateRegistry&);
void register_native_audio_commands(host::CommandTable&);
void manage_native_audio_state(host::StateRegistry&);
void register_audio_bridge_commands(host::CommandTable&);
void manage_audio_bridge_state(host::StateRegistry&);
void register_video_export_commands(host::CommandTable&);
void manage_video_export_state(host::StateRegistry&);
void register_dub_export_commands(host::CommandTable&);
void manage_dub_export_state(host::StateRegistry&);
void register_video_clip_commands(host::CommandTable&);
void manage_video_clip_state(host::StateRegistry&);
void register_audio_export_commands(host::CommandTable&);
void manage_audio_export_state(host::StateRegistry&);
void register_custom_vo_commands(host::CommandTable&);
void register_dub_video_commands(host::CommandTable&);
void register_audio_separation_commands(host::CommandTable&);

void register_all_commands(host::AppContext& app) {
  host::register_host_plugins(app);
  // startup-data runs before the projects database opens
  app.plugins().add(app, data_migration::make_startup_data_plugin());
  host::register_sql_plugin(app, {{{storage::kProjectsDatabase, storage::projects_migrations()}},
                                  {storage::kProjectsDatabase}});
  // The vault plug-in, its keys derived with the salt file "stronghold.salt" of the local data folder.
  host::add_vault_plugin(app);
  app.plugins().add(app, updater::make_updater_plugin());

  // Application commands, module by module:
  // register_<module>_commands(app.commands());
  shell::register_window_commands(app.commands());
  shell::register_splash_commands(app.commands());
  shell::register_lifecycle_commands(app.commands());
  register_ffmpeg_commands(app.commands());
  register_data_migration_commands(app.commands());
  register_archive_commands(app.commands());
  register_storage_commands(app.commands());
  register_proxy_commands(app.commands());
  register_media_server_commands(app.commands());
  register_audio_bridge_commands(app.commands());
  launch::register_launch_commands(app.commands());
  vault_password::register_commands(app.commands());
  updater::register_commands(app.commands());
  register_crash_commands(app.commands());
  register_fonts_commands(app.commands());
  register_discord_commands(app.commands());
  register_waveform_commands(app.commands());
  register_waveform_cache_commands(app.commands());
  register_thumbnail_commands(app.commands());
  register_encoder_commands(app.commands());
  register_shot_detection_commands(app.commands());
  register_native_audio_commands(app.commands());
  register_video_export_commands(app.commands());
  register_dub_export_commands(app.commands());
  register_video_clip_commands(app.commands());
  register_audio_export_commands(app.commands());
  register_custom_vo_commands(app.commands());
  register_dub_video_commands(app.commands());
  grammar::register_grammar_commands(app.commands());
  register_local_separation_commands(app.commands());
  register_audio_separation_commands(app.commands());
  audio_separation::register_cloud_separation_commands(app.commands());
  transcription::register_transcription_commands(app.commands());
  share_upload::register_share_upload_commands(app.commands());
  cloud_media::register_cloud_media_upload_commands(app.commands());
  cloud_waveform::register_cloud_waveform_commands(app.commands());
  cloud_thumbnail::register_cloud_thumbnail_commands(app.commands());
  register_cloud_download_commands(app.commands());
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
