// The download of one separated stem into the project's stem folder: streamed into
// `<stemId>.wav.part`, checked to be a WAV file, renamed onto `<stemId>.wav`.
#pragma once
#include <cstdint>
#include <string>

#include "audio_jobs/audio_separation/cloud_policy.hpp"
#include "velmaris/host/events.hpp"

namespace vm::audio_separation {

inline constexpr const char* kDownloadProgressEvent = "separation://download-progress";

struct StemDownloadArgs {
  std::string project_id;
  std::string stem_id;
  std::string stem_kind;
  std::string download_url;
  std::string bearer_token;  // "" sends no Authorization; sent only to the service's own origin
};

// Payload of "separation://download-progress".
struct DownloadProgress {
  std::string stem_kind;
  uint64_t bytes_received = 0;
  uint64_t total_bytes = 0;  // Content-Length, 0 when the answer declares none
  uint32_t percent = 0;
};
Json to_json(const DownloadProgress& p);

// Whether `head` (the first bytes of a body) opens a RIFF/WAVE or RF64/WAVE file.
bool wav_header(const std::string& head);

// The stored path; throws std::runtime_error with the exact text otherwise.
std::string download_separation_stem(const StemDownloadArgs& args, host::EventBus& events,
                                     const CloudJobConfig& config);

}  // namespace vm::audio_separation
