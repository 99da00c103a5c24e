/*
 * Sorts a video address into three outcomes: nullopt for a local path, a RemoteVideo for an
 * address of the one accepted relay form, and an exception for anything else. The scheme,
 * forbidden characters, authority and path are checked in turn, and the result is put together
 * only from pieces that passed.
 */
#include "shot_detection/remote_video.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vm::shot_detection {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Keeps empty parts: "a//b" gives "a", "", "b", so a doubled or trailing slash changes the count
// and the address is refused.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool valid_authority(const std::string& a) {
  if (a.empty()) return false;
  for (unsigned char c : a)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) return false;
  return true;
}

}  // namespace

bool is_relay_id(const std::string& id) {
  if (id.empty() || id.size() > 160) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

std::optional<RemoteVideo> classify_video_address(const std::string& v) {
  if (!v.empty() && v[0] == '/') return std::nullopt;
  const auto colon = v.find(':');
  const auto slash = v.find('/');
  if (colon == std::string::npos || (slash != std::string::npos && slash < colon)) return std::nullopt;

  const std::string scheme = lower(v.substr(0, colon));
  if ((scheme != "http" && scheme != "https") || v.compare(colon, 3, "://") != 0)
    throw ShotDetectionError(kRemoteVideoNotAllowed);
  const std::string rest = v.substr(colon + 3);
  // No credentials, query or fragment; nothing percent-encoded that could hide a separator.
  if (rest.find_first_of("@?#%\\") != std::string::npos) throw ShotDetectionError(kRemoteVideoNotAllowed);
  const auto path_at = rest.find('/');
  if (path_at == std::string::npos) throw ShotDetectionError(kRemoteVideoNotAllowed);
  const std::string authority = lower(rest.substr(0, path_at));
  if (!valid_authority(authority)) throw ShotDetectionError(kRemoteVideoNotAllowed);
  const auto parts = split(rest.substr(path_at + 1), '/');
  // The count is tested first, which keeps the indexing in range.
  // "/api/v1/projects/p1/media/proxy/r1/master.m3u8" gives eight parts, with "p1" at 3 and "r1" at
  // 6.
  if (parts.size() != 8 || parts[0] != "api" || parts[1] != "v1" || parts[2] != "projects" || parts[4] != "media" ||
      parts[5] != "proxy" || !is_relay_id(parts[3]) || !is_relay_id(parts[6]) ||
      (parts[7] != "master.m3u8" && parts[7] != "output_video.m3u8"))
    throw ShotDetectionError(kRemoteVideoNotAllowed);
  return RemoteVideo{scheme + "://" + authority, parts[3], parts[6], parts[7]};
}

}  // namespace vm::shot_detection
