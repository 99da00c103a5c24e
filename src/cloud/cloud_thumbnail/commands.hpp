// upload_cloud_thumbnail and download_cloud_thumbnail: a project's cached thumbnail to and from
// the cloud service. A downloaded picture is locked as "cloud" at generation 4, so the automatic
// pick keeps it.
#pragma once
#include <string>

#include "audio_jobs/audio_separation/cloud_commands.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::cloud_thumbnail {

struct UploadCloudThumbnailArgs {
  std::string project_id;
  std::string share_media_key;
  std::string bearer_token;
  std::string base_url;
};
UploadCloudThumbnailArgs read_upload_args(const Json& v);  // throws JsonError

struct DownloadCloudThumbnailArgs {
  std::string project_id;
  std::string url;
  std::string bearer_token;
};
DownloadCloudThumbnailArgs read_download_args(const Json& v);  // throws JsonError

// `config`: the deployment's service by default; tests hand in their fake's origin.
void register_cloud_thumbnail_commands(host::CommandTable& table,
                                       audio_separation::CloudConfigSource config = audio_separation::default_cloud_job_config);

}  // namespace vm::cloud_thumbnail
