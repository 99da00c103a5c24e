#include "cloud_media/request_checks.hpp"

#include "audio_separation/separation_client.hpp"

namespace vm::cloud_media {

namespace {

std::string encoded_id(const std::string& value) {
  if (value.empty() || value == "." || value == "..") throw audio_separation::Refused(value);
  return audio_separation::percent_encode_segment(value);
}

}  // namespace

std::string checked_base_url(const std::string& base_url, const audio_separation::CloudJobConfig& config) {
  return audio_separation::checked_service_base(base_url, config);
}

std::string path_segment(const std::string& value) { return encoded_id(value); }

std::string query_value(const std::string& value) { return encoded_id(value); }

}  // namespace vm::cloud_media
