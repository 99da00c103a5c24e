// The audio jobs' registrations: stem separation (its files, extraction, centre cut, audio
// import and the cloud separation client) and transcription.
//
// Files: audio_separation/ (stem_files, work_cache, ffmpeg_run, center_cut, audio_import, cloud_policy,
// cloud_request, separation_client, stem_download), transcription/.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm {

// audio_separation/, transcription/.
void register_audio_jobs_commands(host::CommandTable& table);

}  // namespace vm
