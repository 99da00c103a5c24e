// Where the cloud job clients may go and what they may send: the service is the deployment's
// cloud origin and nothing else, audio leaves only from its own cache folder, and the client's
// time-outs (replaceable by tests).
#pragma once
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vm::audio_separation {

using std::chrono::milliseconds;

struct CloudJobConfig {
  std::string cloud_origin;     // "https://host[:port]", no trailing slash
  bool allow_loopback = false;  // plain http to a loopback origin (test settings only)
  // Separation client.
  milliseconds job_timeout{60'000};          // upload address and job creation, whole request
  milliseconds transfer_connect{30'000};     // audio transfer and multipart job creation ...
  milliseconds transfer_base{900'000};       // ... whole request: this plus 1 s per 64 KiB
  milliseconds cancel_timeout{30'000};
  // Stem download.
  milliseconds download_connect{30'000};
  milliseconds download_head{120'000};       // status and headers
  milliseconds download_chunk{120'000};      // each wait for more of the body
  milliseconds download_progress_every{120};
  // Transcription upload: the whole exchange.
  milliseconds transcription_timeout{900'000};
};

// The deployment's origin; loopback http allowed exactly when that origin is a loopback one.
CloudJobConfig default_cloud_job_config();

// The refusal of an address or a path: "refused: {what}", a Network upload error.
struct Refused : std::runtime_error {
  explicit Refused(const std::string& what) : std::runtime_error("refused: " + what) {}
};

// `base_url` without its trailing slashes, which must be the configured origin; else Refused
// with `base_url` as given.
std::string checked_service_base(const std::string& base_url, const CloudJobConfig& config);

// "scheme://authority" of an absolute address, lower-cased; "" when it has none or carries
// user information (an address that could name another host than it seems to).
std::string address_origin(const std::string& url);

// Whether a request may go to `url` at all: https, or loopback http when the config allows it.
bool address_allowed(const std::string& url, const CloudJobConfig& config);

// The canonical form of `path`, which must lie strictly inside the canonical `folder`; else
// Refused with `path` as given.
std::string checked_inside(const std::string& path, const std::string& folder);

// 900 s plus 1 s per 65,536 bytes of the file, on the configured base.
milliseconds transfer_timeout(const CloudJobConfig& config, uint64_t file_size);

}  // namespace vm::audio_separation
