// The records of the project media upload: its tagged error, the upload-address answer and the
// rule that turns the service's status into an outcome. No I/O here. The progress payload is
// the cloud jobs' {bytesSent, totalBytes, percent} (audio_separation::UploadProgress).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "velmaris/base/json.hpp"

namespace vm::cloud_media {

inline constexpr const char* kUploadProgressEvent = "cloud-media://upload-progress";

struct MediaUploadError {
  enum class Kind { TooLarge, Http, Network };
  Kind kind = Kind::Network;
  uint16_t status = 0;  // Http
  std::string body;     // Http: the whole answer body
  std::string message;  // Network

  static MediaUploadError too_large() { return {Kind::TooLarge, 0, {}, {}}; }
  static MediaUploadError http(uint16_t status, std::string body) { return {Kind::Http, status, std::move(body), {}}; }
  static MediaUploadError network(std::string message) { return {Kind::Network, 0, {}, std::move(message)}; }
};
// {"kind":"TooLarge"}, {"kind":"Http","status":…,"body":…} or {"kind":"Network","message":…}.
Json to_json(const MediaUploadError& e);

struct UploadUrlResponse {
  std::optional<std::string> upload_url;
  bool deduped = false;
};
// The strict reader: an object whose `uploadUrl` is a string or null and whose `deduped` is a
// boolean or null (either may be absent); other keys are ignored. Throws JsonError naming the
// fault (a duplicate key, trailing text, a wrong type).
UploadUrlResponse read_upload_url_response(const std::string& body);

// 2xx: nullopt (success); 413: TooLarge; any other status: Http with the body.
std::optional<MediaUploadError> map_backend_status(long status, std::string body);

}  // namespace vm::cloud_media
