// `upload_project_media`: a project's share rendition to the cloud service as one bundle. The
// service is asked for an upload address for the share media key; a bundle it already holds is
// not sent again; otherwise the share folder is packed into a staging TAR, streamed to the
// presigned address with its progress, and the service is told the upload is complete.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "audio_jobs/audio_separation/cloud_policy.hpp"
#include "cloud/cloud_media/upload_records.hpp"
#include "velmaris/host/events.hpp"

namespace vm::cloud_media {

using std::chrono::milliseconds;

struct MediaUploadConfig {
  // The cloud origin and whether loopback http is allowed; its transfer_connect (30 s) bounds
  // every connection and its transfer_base (900 s, plus 1 s per 65,536 bytes of the archive)
  // the whole PUT.
  audio_separation::CloudJobConfig service;
  milliseconds request_timeout{900'000};      // each JSON request, the whole exchange
  milliseconds request_low_speed{300'000};    // a JSON request under 1 byte/s this long fails
  milliseconds transfer_low_speed{120'000};   // the PUT under 1 byte/s this long fails
  std::chrono::seconds staging_max_age{24 * 3600};
};

// The deployment's cloud origin and the time limits above.
MediaUploadConfig default_media_upload_config();

struct MediaUploadArgs {
  std::string project_id;
  std::string share_dir;
  std::string share_media_key;
  std::string bearer_token;
  std::string base_url;
};

// Runs one upload to its end on the calling thread (the command calls it on the blocking pool).
// `proxy_cache`: the folder the share folder must lie in. Answers nullopt on success.
std::optional<MediaUploadError> upload_project_media(const MediaUploadArgs& args, const std::string& proxy_cache,
                                                     host::EventBus& events, const MediaUploadConfig& config);

}  // namespace vm::cloud_media
