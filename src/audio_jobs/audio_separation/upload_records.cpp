/*
 * Turns the numbers, answer bodies and HTTP statuses of an upload into typed records, and those
 * records into JSON. A job-creation answer enters through map_create_response, which picks a
 * reader by status: a created job goes through the strict three-string reader, a conflict through
 * a lenient lookup of its own. Faults in a body come back as an UploadError value there, whereas
 * the two read functions throw when called directly. Nothing here keeps state between calls.
 */
#include "audio_jobs/audio_separation/upload_records.hpp"

#include <array>

namespace vm::audio_separation {

uint32_t upload_percent(uint64_t bytes_sent, uint64_t total_bytes) {
  // Guards the division below; the result is rounded down, so 999 of 1000 bytes gives 99 and 100
  // appears only once every byte is counted.
  if (total_bytes == 0) return 0;
  // Both counts stay far below 2^57 for any real file, so the product cannot wrap.
  return static_cast<uint32_t>(bytes_sent * 100 / total_bytes);
}

Json to_json(const UploadProgress& p) {
  return Json{{"bytesSent", p.bytes_sent}, {"totalBytes", p.total_bytes}, {"percent", p.percent}};
}

Json to_json(const UploadResponse& r) { return Json{{"jobId", r.job_id}, {"status", r.status}, {"wsUrl", r.ws_url}}; }

Json to_json(const UploadError& e) {
  switch (e.kind) {
    case UploadError::Kind::AudioTooLarge: return Json{{"kind", "AudioTooLarge"}};
    case UploadError::Kind::JobInProgress: return Json{{"kind", "JobInProgress"}, {"active_job_id", e.active_job_id}};
    case UploadError::Kind::Http: return Json{{"kind", "Http"}, {"status", e.status}, {"body", e.body}};
    case UploadError::Kind::Network: break;
  }
  // Network is answered after the switch, so the function returns a value on every path.
  return Json{{"kind", "Network"}, {"message", e.message}};
}

namespace {

// Three strings under `keys`, or a JSON array of three strings in that order.
std::array<std::string, 3> read_three_strings(const std::string& body, const std::array<const char*, 3>& keys) {
  const Json doc = parse_json_strict(body);
  std::array<std::string, 3> out;
  if (doc.is_array()) {
    // The array form has no key names to match, so its length must be exact: two or four strings
    // are refused, while extra keys in an object are ignored.
    if (doc.size() != 3) throw JsonError("invalid length " + std::to_string(doc.size()) + ", expected 3 strings");
    for (size_t i = 0; i < 3; ++i) {
      if (!doc[i].is_string()) throw JsonError("invalid type: " + json_type_text(doc[i]) + ", expected a string");
      out[i] = doc[i].get<std::string>();
    }
    return out;
  }
  if (!doc.is_object()) throw JsonError("invalid type: " + json_type_text(doc) + ", expected a map");
  for (size_t i = 0; i < 3; ++i) out[i] = read_string(doc, keys[i]);
  return out;
}

}  // namespace

UploadResponse read_upload_response(const std::string& body) {
  auto v = read_three_strings(body, {"jobId", "status", "wsUrl"});
  return {std::move(v[0]), std::move(v[1]), std::move(v[2])};
}

DirectUploadTicket read_direct_upload_ticket(const std::string& body) {
  auto v = read_three_strings(body, {"uploadId", "uploadUrl", "uploadToken"});
  return {std::move(v[0]), std::move(v[1]), std::move(v[2])};
}

namespace {

// Tries the running-job reading first, then the already-created one, and falls back to an Http
// error that quotes the body.
CreateResult map_conflict(std::string body) {
  Json doc;
  try {
    doc = parse_json_strict(body);
  } catch (const std::exception&) {
    // An unreadable body becomes a null document, so each lookup finds nothing and the caller gets
    // the 409 error with the raw text instead of a parse exception.
    doc = nullptr;
  }
  auto lookup = [&doc](const char* key) -> const Json* {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
  };
  if (const Json* code = lookup("code"); code && code->is_string() && code->get<std::string>() == "job_in_progress") {
    // The code alone decides the kind of error; an absent or non-string activeJobId yields an
    // empty id.
    const Json* active = lookup("activeJobId");
    return UploadError::job_in_progress(active && active->is_string() ? active->get<std::string>() : "");
  }
  // A `jobId` of another type ends the search: `job_id` is only the older spelling.
  const Json* id = lookup("jobId");
  if (!id) id = lookup("job_id");
  // Only the id is taken from a conflict body; "pending" and an empty ws_url fill the other
  // fields, so a caller must expect a success without a socket address.
  if (id && id->is_string()) return UploadResponse{id->get<std::string>(), "pending", ""};
  return UploadError::http(409, "missing jobId: " + body);
}

}  // namespace

CreateResult map_create_response(uint16_t status, std::string body) {
  switch (status) {
    case 201:
      try {
        return read_upload_response(body);
      } catch (const std::exception& e) {
        // The body is still intact here because the reader takes it by const reference, so the
        // error can carry both the parse fault and the full text.
        return UploadError::http(201, std::string("parse: ") + e.what() + " body=" + body);
      }
    case 409: return map_conflict(std::move(body));
    case 413: return UploadError::too_large();
    default: return UploadError::http(status, std::move(body));
  }
}

}  // namespace vm::audio_separation
