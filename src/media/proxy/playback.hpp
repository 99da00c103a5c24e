// How a video is played in the web view: unchanged ("native"), after an HLS remux ("remux") or
// through a transcoded proxy ("proxy"), and whether that rendition is already cached.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "media/proxy/keys.hpp"
#include "media/proxy/probe.hpp"
#include "velmaris/base/json.hpp"

namespace vm {
class FfmpegState;
}

namespace vm::proxy {

class CacheState;

// What the interface kept from an earlier "proxy" answer it played.
struct ProxyHint {
  std::string source_key;
  std::string proxy_filename;  // carried along, never read
};

// A stem of the project as the interface names it.
struct StemPathArg {
  std::string stem_id;
  std::string path;
};

struct PlaybackResolution {
  std::string kind;                        // "native", "remux" or "proxy"
  std::optional<std::string> path;         // native: the source as sent; else the cached file
  std::optional<std::string> proxy_state;  // null for native; "cached" or "pending"
  std::string source_key;
  std::optional<VideoInfo> video_info;  // null only in the hint answer
  bool direct_playable = false;
  bool default_audio_playable = true;
};

Json to_json(const PlaybackResolution& r);

// "Le fichier source est introuvable. Il a peut-être été déplacé ou son volume déconnecté:\n{path}"
std::string source_not_found_text(const std::string& source);

// The resolution. Throws ProxyError or FfmpegError with the texts the interface receives.
PlaybackResolution proxy_resolve_video_for_playback(CacheState& cache, const FfmpegState& ffmpeg,
                                                    const std::string& source, const std::optional<ProxyHint>& hint,
                                                    const std::vector<StemPathArg>& stems, bool video_only);

}  // namespace vm::proxy
