/*
 * Refuses or encodes the values placed in a request address, using the separation client's
 * functions.
 */
#include "cloud_media/request_checks.hpp"

#include "audio_separation/separation_client.hpp"

namespace vm::cloud_media {

std::string checked_base_url(const std::string& base_url, const CloudJobConfig& config) {
  return audio_separation::checked_service_base(base_url, config);
}

std::string path_segment(const std::string& value) {
  // Percent-encoding leaves dots unchanged, so these values have to be stopped before it.
  if (value.empty() || value == "." || value == "..") throw Refused(value);
  return audio_separation::percent_encode_segment(value);
}

std::string query_value(const std::string& value) { return path_segment(value); }

}  // namespace vm::cloud_media
