// Content keys: 64 lowercase hexadecimal digits (SHA-256) naming exactly what a rendition was
// made from, so a moved, edited or replaced source never matches an old rendition. A key is at
// once the cache index's entry key, the entry's folder name and the interface's sourceKey.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vm::proxy {

// One stem audio file muxed into a remux: its id and its path.
struct StemInput {
  std::string stem_id;
  std::string path;
};

std::string sha256_hex(std::string_view text);

// SHA-256 of "<canonical path>:<mtime seconds>:<size>". Throws ProxyError "canonicalize: {}",
// "metadata: {}" or "modified: {}" with the system's reason.
std::string compute_source_key(const std::string& path);
// The source key, or for video-only playback SHA-256 of "video-only-proxy1:" + source key.
std::string compute_playback_key(const std::string& path, bool video_only);
// SHA-256 of "remux4:" + source key + "|<id>:<mtime>:<size>" per stem, the stem texts sorted;
// a stem whose file cannot be read contributes zeros, never an error.
std::string compute_remux_key(const std::string& path, const std::vector<StemInput>& stems);
// The remux key, or for video-only playback SHA-256 of "video-only-remux1:" + source key (the
// stems ignored).
std::string compute_playback_remux_key(const std::string& path, const std::vector<StemInput>& stems,
                                       bool video_only);

}  // namespace vm::proxy
