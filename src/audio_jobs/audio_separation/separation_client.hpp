// The cloud separation client: the audio of the separation work cache sent to the service by the
// direct road (upload address, one PUT to the object store, job creation) or, when the service
// has no upload address, by one multipart request; and the cancellation of a job.
#pragma once
#include <optional>
#include <string>

#include "audio_jobs/audio_separation/cloud_policy.hpp"
#include "audio_jobs/audio_separation/upload_records.hpp"
#include "velmaris/host/events.hpp"

namespace vm::audio_separation {

inline constexpr const char* kUploadProgressEvent = "separation://upload-progress";

struct SeparationUploadArgs {
  std::string audio_path;
  std::string bearer_token;
  std::string payload_json;
  std::string base_url;
};

// `cache_folder`: where the audio must lie (the separation work cache).
CreateResult upload_audio_for_separation(const SeparationUploadArgs& args, const std::string& cache_folder,
                                         host::EventBus& events, const CloudJobConfig& config);

// Null (nullopt) when the service cancelled the job or no longer knows it (2xx, 404); else the
// French text: "Annulation refusée ({status})", "Annulation impossible : {error}". The id goes
// into the address as one percent-encoded segment; "", "." and ".." are refused unsent.
std::optional<std::string> cancel_separation(const std::string& job_id, const std::string& bearer_token,
                                             const std::string& base_url, const CloudJobConfig& config);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string percent_encode_segment(const std::string& text);

}  // namespace vm::audio_separation
