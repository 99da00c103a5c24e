// What every cloud media request checks before it is sent: the service address is the
// deployment's cloud origin, and the ids and keys placed into an address stay one path segment
// or one query value. A refusal sends nothing; its text is "refused: {value as given}".
#pragma once
#include <string>

#include "audio_jobs/audio_separation/cloud_policy.hpp"

namespace vm::cloud_media {

using audio_separation::CloudJobConfig;
using audio_separation::Refused;

// `base_url` without its trailing "/", which must be the configured origin (https, or loopback
// http where the configuration allows it). Throws Refused.
std::string checked_base_url(const std::string& base_url, const CloudJobConfig& config);

// A full address that must lie on the configured origin (no user information, no blank or
// control byte), answered unchanged. Throws Refused.
std::string checked_service_url(const std::string& url, const CloudJobConfig& config);

// `value` percent-encoded as one path segment (every byte but A-Z a-z 0-9 - . _ ~ as %XX);
// "", "." and ".." are refused. Throws Refused.
std::string path_segment(const std::string& value);

// The same encoding for one query value, so "&", "=", "#" and "+" cannot start another
// parameter; "", "." and ".." are refused. Throws Refused.
std::string query_value(const std::string& value);

}  // namespace vm::cloud_media
