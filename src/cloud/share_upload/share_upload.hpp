// The video of a presentation link goes to the cloud service: the service hands out two
// presigned addresses, the poster (when there is one) and the video are put there, and the
// video is registered with the share. Only the service's own requests carry the bearer token.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "audio_jobs/audio_separation/cloud_policy.hpp"

namespace vm::share_upload {

using std::chrono::milliseconds;

// Opens the two poster lines on standard error (the log keeps them as warnings).
inline constexpr const char* kLogTag = "[share_upload-native]";

struct ShareVideoArgs {
  std::string share_id;
  std::string video_path;
  std::optional<std::string> poster_path;
  std::optional<std::string> title;
  std::string bearer_token;
  std::string base_url;
};

struct ShareUploadConfig {
  // The service origin, the loopback rule of the test settings, and the transfer rule of the
  // PUTs: a 30-s connect bound and 900 s plus 1 s per 65,536 bytes of the file.
  audio_separation::CloudJobConfig service = audio_separation::default_cloud_job_config();
  milliseconds request_timeout{900'000};  // each JSON request, whole exchange
  milliseconds stall_timeout{120'000};    // any request: ended when under 1 byte/s this long
};

// What the registration tells of the video, from its probe.
struct VideoFacts {
  uint32_t width = 0;
  uint32_t height = 0;
  double duration_sec = 0;
};

// The registration body: `hasPoster`, then the trimmed title when not empty, then the probe's
// `width`, `height` and `durationSeconds` together when there is a probe.
std::string registration_body(bool has_poster, const std::optional<std::string>& title,
                              const std::optional<VideoFacts>& facts);

// One PUT of the file at `path` to a presigned address, streamed, with its Content-Length and
// `content_type`, and no Authorization. The answer's status whatever it is, or an error text:
// "Ouverture de {path} impossible: {cause}", "Taille de {path} inconnue: {cause}",
// "Televersement impossible: {cause}".
std::variant<long, std::string> put_presigned(const std::string& url, const std::string& path,
                                              const std::string& content_type, const ShareUploadConfig& config);

// The whole upload; nullopt on success, else the error text for the interface. `ffprobe` is the
// registry's FFprobe, absent while none is ready (the registration then carries no video facts).
std::optional<std::string> upload_share_video(const ShareVideoArgs& args, const std::optional<std::string>& ffprobe,
                                              const ShareUploadConfig& config);

}  // namespace vm::share_upload
