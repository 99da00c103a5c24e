// The two requests of the waveform and thumbnail sync: a PUT of a file held in memory and a
// GET of one, each carrying the bearer, built for the call with its own bounds. The token
// lives only in the request's header inside libcurl (never verbose, no redirect followed).
// Failures are worded after `what`, the exchange's name ("upload waveform", "download thumbnail").
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "audio_jobs/audio_separation/cloud_policy.hpp"

namespace vm::cloud_media {

struct SyncLimits {
  std::chrono::milliseconds total;              // the whole exchange
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds low_speed{60'000};  // under 1 byte/s this long ends it
  std::size_t answer_limit = 0;                 // largest body a GET keeps
};

// A failed exchange; what() is the text the command answers.
struct SyncFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Both refuse a token holding a control character, unsent: "{what}: invalid bearer token".

// The whole body of a 2xx answer; nullopt for a 404. Throws SyncFailure "{what}: {client error}"
// without an answer, "{what}: HTTP {status}" for another status, "{what} body: {client error}"
// when the body broke off or grew past the limit.
std::optional<std::string> get_file(const std::string& url, const std::string& token, const SyncLimits& limits,
                                    const audio_separation::CloudJobConfig& config, const std::string& what);

// Sends `body`; the answer's body is dropped unread. Throws SyncFailure "{what}: {client error}"
// without an answer, "{what}: HTTP {status}" for a status outside 200 to 299.
void put_file(const std::string& url, const std::string& token, const std::string& content_type,
              const std::string& body, const SyncLimits& limits, const audio_separation::CloudJobConfig& config,
              const std::string& what);

}  // namespace vm::cloud_media
