// What every cloud media request is checked against before it is sent: the service base must be
// the deployment's cloud origin (the bearer token goes nowhere else), and an id or a key becomes
// exactly one path segment or one query value. A refusal throws audio_separation::Refused
// ("refused: {value}"), as the cloud job clients do.
#pragma once
#include <string>

#include "audio_separation/cloud_policy.hpp"

namespace vm::cloud_media {

// `base_url` without its trailing slashes; it must be the configured origin.
std::string checked_base_url(const std::string& base_url, const audio_separation::CloudJobConfig& config);

// `value` percent-encoded as one path segment; "", "." and ".." are refused.
std::string path_segment(const std::string& value);

// `value` percent-encoded as one query value; "", "." and ".." are refused.
std::string query_value(const std::string& value);

}  // namespace vm::cloud_media
