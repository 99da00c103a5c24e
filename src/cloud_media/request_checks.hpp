// What every cloud media request checks before it is sent: the service address is the
// deployment's cloud origin, and an outside value placed in an address stays one path segment
// or one query value. A refusal throws audio_separation::Refused ("refused: {value}").
#pragma once
#include <string>

#include "audio_separation/cloud_policy.hpp"

namespace vm::cloud_media {

using audio_separation::CloudJobConfig;
using audio_separation::Refused;

// `base_url` without its trailing slashes; it must be the configured cloud origin. Throws
// Refused with `base_url` as given.
std::string checked_base_url(const std::string& base_url, const CloudJobConfig& config);

// `value` percent-encoded as one path segment (every byte but A-Z a-z 0-9 - . _ ~ as %XX).
// "", "." and ".." name no resource of their own and are refused with the value.
std::string path_segment(const std::string& value);

// `value` percent-encoded as one query value, under the same rules as a path segment.
std::string query_value(const std::string& value);

}  // namespace vm::cloud_media
