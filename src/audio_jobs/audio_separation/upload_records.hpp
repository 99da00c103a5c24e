// The records both cloud job clients share: upload progress, the tagged upload error, the created
// job and the direct-upload ticket, with the rule that turns a job-creation answer into a result.
// No I/O here.
#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "velmaris/base/json.hpp"

namespace vm::audio_separation {

// bytesSent × 100 ÷ totalBytes in integer arithmetic; 0 for an empty file.
uint32_t upload_percent(uint64_t bytes_sent, uint64_t total_bytes);

// Payload of "separation://upload-progress" (camelCase keys).
struct UploadProgress {
  uint64_t bytes_sent = 0;
  uint64_t total_bytes = 0;
  uint32_t percent = 0;
};
Json to_json(const UploadProgress& p);

struct UploadResponse {
  std::string job_id;
  std::string status;
  std::string ws_url;
};
Json to_json(const UploadResponse& r);

struct UploadError {
  enum class Kind { AudioTooLarge, JobInProgress, Http, Network };
  Kind kind = Kind::Network;
  std::string active_job_id;  // JobInProgress
  uint16_t status = 0;        // Http
  std::string body;           // Http
  std::string message;        // Network

  static UploadError too_large() { return {Kind::AudioTooLarge, {}, 0, {}, {}}; }
  static UploadError job_in_progress(std::string id) { return {Kind::JobInProgress, std::move(id), 0, {}, {}}; }
  static UploadError http(uint16_t status, std::string body) { return {Kind::Http, {}, status, std::move(body), {}}; }
  static UploadError network(std::string message) { return {Kind::Network, {}, 0, {}, std::move(message)}; }
};
// {"kind":...} then the variant's fields (snake_case).
Json to_json(const UploadError& e);

using CreateResult = std::variant<UploadResponse, UploadError>;

struct DirectUploadTicket {
  std::string upload_id;
  std::string upload_url;
  std::string upload_token;
};

// Strict readers of an answer body: three required strings (other keys ignored, or an array of
// the three in order), nothing after the value. Throw JsonError naming the fault.
UploadResponse read_upload_response(const std::string& body);
DirectUploadTicket read_direct_upload_ticket(const std::string& body);

// 201 creates; 409 names the running job or the job already created; 413 is too large; every
// other status is Http with the body as it came.
CreateResult map_create_response(uint16_t status, std::string body);

}  // namespace vm::audio_separation
