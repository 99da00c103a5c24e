// upload_cloud_waveform and download_cloud_waveform: a project's waveform cache file to and from
// the cloud service, on the cloud grid with the interface's sentinel as its source path.
#pragma once
#include <optional>
#include <string>

#include "audio_jobs/audio_separation/cloud_commands.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::cloud_waveform {

struct UploadCloudWaveformArgs {
  std::string project_id;
  std::string source_path;
  std::string sentinel;
  std::string share_media_key;
  std::string bearer_token;
  std::string base_url;
  std::optional<std::string> kind;                   // absent: "mix"
  std::optional<std::string> secondary_source_path;  // subtracted from the source (the voice)
  std::optional<std::string> cache_identity;         // absent: source_path
};
UploadCloudWaveformArgs read_upload_args(const Json& v);  // throws JsonError

struct DownloadCloudWaveformArgs {
  std::string project_id;
  std::string url;
  std::string bearer_token;
  std::string expected_source_path;
  std::optional<std::string> kind;  // absent: "mix"
};
DownloadCloudWaveformArgs read_download_args(const Json& v);  // throws JsonError

// `config`: the deployment's service by default; tests hand in their fake's origin.
void register_cloud_waveform_commands(host::CommandTable& table,
                                      audio_separation::CloudConfigSource config = audio_separation::default_cloud_job_config);

}  // namespace vm::cloud_waveform
