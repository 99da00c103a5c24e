/*
 * Decides whether a video address is a local path, an accepted cloud playlist or a refused remote
 * address. The address is cut into scheme, authority and path, each part is matched against a
 * fixed form, and the pieces are returned separately so the caller can compare the origin and open
 * a relay lease. Local paths give nullopt; a refusal is thrown, so a bad remote address cannot be
 * mistaken for a local file.
 */
#include "media/shot_detection/remote_video.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace vm::shot_detection {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Keeps empty parts, so "a//b" gives three and a doubled or trailing slash changes the count
// checked later. For the last part at is npos and the length is huge, which substr cuts to the end
// of the text.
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

// Checks characters only, enough for names, ports and bracketed IPv6 addresses; it does not check
// that they form a valid host.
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

bool is_video_playlist_name(const std::string& name) { return name == "master.m3u8" || name == "output_video.m3u8"; }

bool is_audio_playlist_name(const std::string& name) {
  constexpr std::string_view kExt = ".m3u8";
  if (!name.ends_with(kExt)) return false;
  const std::string_view stem = std::string_view(name).substr(0, name.size() - kExt.size());
  if (stem.starts_with("output_emb_")) {
    // Skips the 11 characters of "output_emb_"; the stem prefix below has 12. "output_emb_3.m3u8"
    // leaves "3" and passes, while "output_emb_.m3u8" leaves nothing and fails.
    const std::string_view n = stem.substr(11);
    return !n.empty() && n.size() <= 5 &&
           std::all_of(n.begin(), n.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
  }
  if (stem.starts_with("output_stem_")) return is_relay_id(std::string(stem.substr(12)));
  return false;
}

std::optional<RemoteVideo> classify_media_address(const std::string& v) {
  if (!v.empty() && v[0] == '/') return std::nullopt;
  const auto colon = v.find(':');
  const auto slash = v.find('/');
  // A colon after the first slash belongs to a file name: "clips/a:b.mp4" is local. With the colon
  // first, as in "a:b.mp4", the text before it is taken as a scheme and the address is refused
  // below.
  if (colon == std::string::npos || (slash != std::string::npos && slash < colon)) return std::nullopt;

  // Schemes and hosts ignore case, so both are lower-cased to make the origin comparable as text;
  // the path keeps its case.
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
  // The path must split into exactly eight parts, with the project at 3, the bundle at 6 and the
  // playlist at 7. The id rule allows no dots, so ".." cannot stand in for a project or a bundle.
  if (parts.size() != 8 || parts[0] != "api" || parts[1] != "v1" || parts[2] != "projects" || parts[4] != "media" ||
      parts[5] != "proxy" || !is_relay_id(parts[3]) || !is_relay_id(parts[6]) ||
      !(is_video_playlist_name(parts[7]) || is_audio_playlist_name(parts[7])))
    throw ShotDetectionError(kRemoteVideoNotAllowed);
  return RemoteVideo{scheme + "://" + authority, parts[3], parts[6], parts[7]};
}

std::optional<RemoteVideo> classify_video_address(const std::string& video_path) {
  auto remote = classify_media_address(video_path);
  // An audio playlist is a valid media address but has no picture to analyse, so it is refused
  // here.
  if (remote && !is_video_playlist_name(remote->name)) throw ShotDetectionError(kRemoteVideoNotAllowed);
  return remote;
}

}  // namespace vm::shot_detection
