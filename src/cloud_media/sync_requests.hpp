// The two requests of the waveform and thumbnail sync: a PUT of a file held in memory and a
// GET of one, each carrying the bearer, built for the call with its own bounds. The token
// lives only in the request's header inside libcurl (never verbose, no redirect followed).
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "audio_separation/cloud_policy.hpp"

namespace vm::cloud_media {

struct SyncLimits {
  std::chrono::milliseconds total;                       // the whole exchange
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds low_speed{60'000};           // under 1 byte/s this long ends it
  std::size_t answer_limit = 0;                          // largest body a GET keeps
};

// What a GET brought back. No answer: `status` 0 and `failure`. A body that broke off (or grew
// past the limit): the status and `failure`. Otherwise the status and the whole body.
struct Fetched {
  long status = 0;
  std::string body;
  std::optional<std::string> failure;
};
Fetched get_with_bearer(const std::string& url, const std::string& token, const SyncLimits& limits,
                        const audio_separation::CloudJobConfig& config);

// The answer's status (its body dropped unread). Throws audio_separation::TransportFailure
// when no answer came.
long put_with_bearer(const std::string& url, const std::string& token, const std::string& content_type,
                     const std::string& body, const SyncLimits& limits, const audio_separation::CloudJobConfig& config);

inline bool success_status(long status) { return status >= 200 && status <= 299; }

}  // namespace vm::cloud_media
