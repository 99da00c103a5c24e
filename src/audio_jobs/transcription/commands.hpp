// The transcription commands and the start-up sweep of the transcription cache.
#pragma once
#include "audio_jobs/audio_separation/cloud_commands.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::transcription {

void register_transcription_commands(host::CommandTable& table,
                                     audio_separation::CloudConfigSource config = audio_separation::default_cloud_job_config);

// The set-up's background sweep; its outcome goes to standard error.
void start_transcription_cache_cleanup(host::AppContext& app);

}  // namespace vm::transcription
