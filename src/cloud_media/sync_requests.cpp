/*
 * Sends the sync's GET and PUT from one common request setup. They differ in how they tell a
 * broken exchange: the GET folds it into its result, while the PUT throws unless a status had
 * already arrived.
 */
#include "cloud_media/sync_requests.hpp"

#include "audio_separation/cloud_request.hpp"

namespace vm::cloud_media {

namespace {

audio_separation::CloudRequest bounded(const std::string& method, const std::string& url, const std::string& token,
                                       const SyncLimits& limits) {
  audio_separation::CloudRequest req;
  req.method = method;
  req.url = url;
  req.bearer_token = token;
  req.connect_timeout = limits.connect;
  req.total_timeout = limits.total;
  req.low_speed_time = limits.low_speed;
  return req;
}

}  // namespace

Fetched get_with_bearer(const std::string& url, const std::string& token, const SyncLimits& limits,
                        const audio_separation::CloudJobConfig& config) {
  audio_separation::CloudRequest req = bounded("GET", url, token, limits);
  // Set for the GET alone, as the PUT reads no body.
  req.answer_limit = limits.answer_limit;
  Fetched out;
  try {
    audio_separation::CloudAnswer answer = audio_separation::perform(req, config);
    out.status = answer.status;
    out.body = std::move(answer.body);
  } catch (const audio_separation::TransportFailure& e) {
    // Not 0 when the body broke off after the answer's head, so a caller must look at `failure`
    // too: a 200 can stand beside one.
    out.status = e.status;
    out.failure = e.what();
  }
  return out;
}

long put_with_bearer(const std::string& url, const std::string& token, const std::string& content_type,
                     const std::string& body, const SyncLimits& limits, const audio_separation::CloudJobConfig& config) {
  audio_separation::CloudRequest req = bounded("PUT", url, token, limits);
  req.headers = {"Content-Type: " + content_type};
  // Copied, so the caller's bytes stay intact.
  req.body = body;
  req.read_body = false;
  try {
    return audio_separation::perform(req, config).status;
  } catch (const audio_separation::TransportFailure& e) {
    if (e.status != 0) return e.status;  // answered; what followed its head is not read anyway
    throw;
  }
}

}  // namespace vm::cloud_media
