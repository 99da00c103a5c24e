/*
 * Performs one exchange per call and turns its outcome into a return value or a SyncFailure. Both
 * requests start from the same bounded base, which checks the token before anything is sent, then
 * add what their method needs. The outcome arrives either as an answer or as a TransportFailure,
 * whose status is 0 when no head came, and each function judges a status the same way on both
 * paths.
 */
#include "cloud/cloud_media/sync_requests.hpp"

#include "audio_jobs/audio_separation/cloud_request.hpp"

namespace vm::cloud_media {

namespace {

using audio_separation::TransportFailure;

// A line break in the token would end the header and start one of the caller's choosing. The
// refusal never quotes the token.
void require_header_safe(const std::string& token, const std::string& what) {
  // Read as unsigned, bytes from 0x80 up pass; as a signed char they would be negative and count
  // as control bytes. A blank and an empty token pass too.
  for (unsigned char c : token)
    if (c < 0x20 || c == 0x7f) throw SyncFailure(what + ": invalid bearer token");
}

audio_separation::CloudRequest bounded(const std::string& method, const std::string& url, const std::string& token,
                                       const SyncLimits& limits, const std::string& what) {
  require_header_safe(token, what);
  audio_separation::CloudRequest req;
  req.method = method;
  req.url = url;
  req.bearer_token = token;
  req.connect_timeout = limits.connect;
  req.total_timeout = limits.total;
  req.low_speed_time = limits.low_speed;
  return req;
}

bool success(long status) { return status >= 200 && status <= 299; }

std::string http_status(const std::string& what, long status) { return what + ": HTTP " + std::to_string(status); }

}  // namespace

std::optional<std::string> get_file(const std::string& url, const std::string& token, const SyncLimits& limits,
                                    const audio_separation::CloudJobConfig& config, const std::string& what) {
  audio_separation::CloudRequest req = bounded("GET", url, token, limits, what);
  req.answer_limit = limits.answer_limit;
  audio_separation::CloudAnswer answer;
  try {
    answer = audio_separation::perform(req, config);
  } catch (const TransportFailure& e) {
    // With a status the head came: the status decides first, as for a whole answer.
    if (e.status == 0) throw SyncFailure(what + ": " + e.what());
    // A 404 whose body broke off still means "no such file", not a failure.
    if (e.status == 404) return std::nullopt;
    if (!success(e.status)) throw SyncFailure(http_status(what, e.status));
    // A 200 cut halfway ends here, so a partial file is not returned as a whole one.
    throw SyncFailure(what + " body: " + e.what());
  }
  if (answer.status == 404) return std::nullopt;
  if (!success(answer.status)) throw SyncFailure(http_status(what, answer.status));
  // A member of a local is not moved implicitly on return; without std::move the whole body would
  // be copied.
  return std::move(answer.body);
}

void put_file(const std::string& url, const std::string& token, const std::string& content_type,
              const std::string& body, const SyncLimits& limits, const audio_separation::CloudJobConfig& config,
              const std::string& what) {
  audio_separation::CloudRequest req = bounded("PUT", url, token, limits, what);
  req.headers = {"Content-Type: " + content_type};
  req.body = body;
  req.read_body = false;
  long status = 0;
  try {
    status = audio_separation::perform(req, config).status;
  } catch (const TransportFailure& e) {
    if (e.status == 0) throw SyncFailure(what + ": " + e.what());
    status = e.status;  // answered; what followed its head is not read anyway
  }
  // Both paths meet here: a 200 whose connection broke after the head counts as sent, while a 404
  // is a failure, unlike in get_file.
  if (!success(status)) throw SyncFailure(http_status(what, status));
}

}  // namespace vm::cloud_media
