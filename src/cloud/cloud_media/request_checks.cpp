/*
 * Passes addresses, and the pieces put into them, through the cloud policy's checks before a
 * request is built; what fails leaves as Refused.
 */
#include "cloud/cloud_media/request_checks.hpp"

#include "audio_jobs/audio_separation/separation_client.hpp"

namespace vm::cloud_media {

namespace {

std::string one_component(const std::string& value) {
  // Dots stay as they are under the encoding, so ".." would survive it and could climb the path,
  // whereas "a/b" becomes "a%2Fb".
  if (value.empty() || value == "." || value == "..") throw Refused(value);
  return audio_separation::percent_encode_segment(value);
}

}  // namespace

std::string checked_base_url(const std::string& base_url, const CloudJobConfig& config) {
  return audio_separation::checked_service_base(base_url, config);
}

std::string checked_service_url(const std::string& url, const CloudJobConfig& config) {
  // Two empty origins would compare equal, so an empty one is refused by itself.
  const std::string origin = audio_separation::address_origin(url);
  if (origin.empty() || origin != audio_separation::address_origin(config.cloud_origin) ||
      !audio_separation::address_allowed(url, config))
    throw Refused(url);
  return url;
}

std::string path_segment(const std::string& value) { return one_component(value); }

std::string query_value(const std::string& value) { return one_component(value); }

}  // namespace vm::cloud_media
