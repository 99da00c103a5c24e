/*
 * Decides where a cloud job may connect, which file it may send and how long a transfer may last.
 * The checks take the job's settings or folder as parameters and share no state. Those for a
 * service base and a file path throw Refused or hand back the cleaned value to go on with, while
 * the address tests answer with a bool or an empty string.
 */
#include "audio_jobs/audio_separation/cloud_policy.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engines/ffmpeg/install.hpp"
#include "velmaris/host/settings.hpp"

namespace vm::audio_separation {

namespace fs = std::filesystem;

CloudJobConfig default_cloud_job_config() {
  CloudJobConfig c;
  c.cloud_origin = host::deployment_settings().cloud_origin;
  c.allow_loopback = host::is_loopback_origin(c.cloud_origin);
  return c;
}

std::string checked_service_base(const std::string& base_url, const CloudJobConfig& config) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty() || base != config.cloud_origin || !address_allowed(base, config)) throw Refused(base_url);
  return base;
}

std::string address_origin(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return "";
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin = url.substr(0, authority_end);
  const std::string authority = origin.substr(scheme_end + 3);
  if (authority.empty() || authority.find('@') != std::string::npos || authority.find('\\') != std::string::npos)
    return "";
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

bool address_allowed(const std::string& url, const CloudJobConfig& config) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;  // no blank or control byte reaches the client
  return transfer_address_allowed(url, config.allow_loopback);
}

std::string checked_inside(const std::string& path, const std::string& folder) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) throw Refused(path);
  const fs::path target = fs::canonical(path, ec);
  if (ec) throw Refused(path);
  // Compared component by component, because a plain text prefix would let /work/sep2/a.wav pass
  // as lying inside /work/sep.
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t)
    if (t == target.end() || *r != *t) throw Refused(path);
  if (t == target.end()) throw Refused(path);  // the folder itself is no audio file
  return target.string();
}

// Only whole 64 KiB blocks count: 1,048,576 bytes add 16 s, 65,535 bytes add nothing.
milliseconds transfer_timeout(const CloudJobConfig& config, uint64_t file_size) {
  return config.transfer_base + milliseconds(static_cast<int64_t>(file_size / 65536) * 1000);
}

}  // namespace vm::audio_separation
