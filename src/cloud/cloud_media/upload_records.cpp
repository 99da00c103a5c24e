/*
 * Turns the service's answers into the upload's outcome, and that outcome into the tagged JSON
 * handed to the caller; the functions share no state.
 */
#include "cloud/cloud_media/upload_records.hpp"

namespace vm::cloud_media {

Json to_json(const MediaUploadError& e) {
  switch (e.kind) {
    case MediaUploadError::Kind::TooLarge:
      return Json{{"kind", "TooLarge"}};
    case MediaUploadError::Kind::Http:
      return Json{{"kind", "Http"}, {"status", e.status}, {"body", e.body}};
    case MediaUploadError::Kind::Network:
      break;
  }
  return Json{{"kind", "Network"}, {"message", e.message}};
}

UploadUrlResponse read_upload_url_response(const std::string& body) {
  const Json doc = parse_json_strict(body);
  if (!doc.is_object()) throw JsonError("invalid type: " + json_type_text(doc) + ", expected struct UploadUrlResponse");
  UploadUrlResponse r;
  r.upload_url = read_opt_string(doc, "uploadUrl");
  // Absent and null both count as not deduplicated.
  r.deduped = read_opt_bool(doc, "deduped").value_or(false);
  return r;
}

std::optional<MediaUploadError> map_backend_status(long status, std::string body) {
  // Only the 2xx range succeeds, and its body is dropped: 204 gives nullopt, while a redirect such
  // as 302 becomes an Http error with status 302.
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 413) return MediaUploadError::too_large();
  return MediaUploadError::http(static_cast<uint16_t>(status), std::move(body));
}

}  // namespace vm::cloud_media
