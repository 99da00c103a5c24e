// Audio for the cloud transcription: one audio stream cut into a small mono 16 kHz AAC file in
// the transcription cache folder, its multipart upload to the service, its deletion, and the
// sweep of files left more than a day.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio_jobs/audio_separation/cloud_policy.hpp"
#include "audio_jobs/audio_separation/upload_records.hpp"
#include "velmaris/host/events.hpp"

namespace vm::transcription {

using audio_separation::CloudJobConfig;
using audio_separation::CreateResult;
using audio_separation::UploadError;
using audio_separation::UploadResponse;

inline constexpr const char* kUploadProgressEvent = "transcription://upload-progress";

// The folder `transcription` of the application cache, created when missing. Throws
// std::runtime_error "app_cache_dir failed: {}", "mkdir cache failed: {}".
std::string cache_dir();

struct ExtractedAudio {
  std::string path;
  double duration_seconds = 0;
  uint64_t bytes = 0;
};
Json to_json(const ExtractedAudio& a);

// Payload of "transcription://upload-progress" (snake_case keys).
struct UploadProgress {
  uint64_t bytes_sent = 0;
  uint64_t total_bytes = 0;
  uint32_t percent = 0;
};
Json to_json(const UploadProgress& p);

struct ExtractRequest {
  std::string input_path;
  uint32_t audio_index = 0;
  std::optional<double> in_seconds;
  std::optional<double> out_seconds;
};

// The shortest plain decimal that reads back to the same double: 3 -> "3", 12.5 -> "12.5",
// 1e-7 -> "0.0000001".
std::string plain_decimal(double v);

// FFmpeg's arguments after "-nostdin": the input under the local protocol whitelist, the cut as
// output options, then the stream, mono 16 kHz AAC 64k with the index first.
std::vector<std::string> extraction_args(const ExtractRequest& r, const std::string& output);

// The duration under format.duration when it is a decimal text; 0 otherwise.
double probe_duration(const std::string& ffprobe_json);

// Throws std::runtime_error with the exact text.
ExtractedAudio extract_audio_for_transcription(const ExtractRequest& r, const std::string& ffmpeg,
                                               const std::string& ffprobe);

struct TranscriptionUploadArgs {
  std::string audio_path;
  std::string bearer_token;
  std::string payload_json;
  std::string base_url;
};
CreateResult upload_audio_for_transcription(const TranscriptionUploadArgs& args, host::EventBus& events,
                                            const CloudJobConfig& config);

// Success when the path does not exist or was removed inside the cache folder; throws otherwise.
void delete_temp_audio(const std::string& path);

// Removal attempts of entries modified more than 86,400 s before `now` (future dates skipped).
uint32_t cleanup_transcription_cache_orphans(std::chrono::system_clock::time_point now);

}  // namespace vm::transcription
