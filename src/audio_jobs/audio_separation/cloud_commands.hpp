// The commands of the cloud separation jobs: the stem download, the upload and the cancel.
#pragma once
#include <functional>

#include "audio_jobs/audio_separation/cloud_policy.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::audio_separation {

using CloudConfigSource = std::function<CloudJobConfig()>;

// The separation work cache, where the uploaded audio must lie.
std::string separation_cache_folder();

// `config`: the deployment's by default; tests hand their fakes' origin and short time-outs.
void register_cloud_separation_commands(host::CommandTable& table, CloudConfigSource config = default_cloud_job_config);

}  // namespace vm::audio_separation
