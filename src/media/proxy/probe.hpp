// One FFprobe run per video: what playback and the proxy jobs need to know about a file.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::proxy {

struct AudioTrackInfo {
  uint32_t audio_index = 0;  // position among the file's audio streams
  std::string codec;
  std::optional<std::string> language;
  uint32_t channels = 0;
  std::optional<std::string> channel_layout;  // trimmed; absent when empty or "unknown"
  bool is_default = false;
  std::optional<std::string> title;
};

struct SubtitleTrackInfo {
  uint32_t subtitle_index = 0;  // position among ALL subtitle streams, unlisted ones included
  std::string codec;            // "ass", "ssa", "mov_text", "subrip" or "webvtt"
  std::optional<std::string> language;
  std::optional<std::string> title;
  bool is_default = false;
  bool forced = false;
};

struct VideoInfo {
  std::string container;  // FFprobe's format names, comma-separated
  std::string video_codec;
  double duration_sec = 0;
  uint32_t width = 0;  // as displayed: swapped for a rotation of 90 or 270 degrees
  uint32_t height = 0;
  double fps = 0;
  bool hdr = false;
  std::vector<AudioTrackInfo> audio_tracks;
  std::vector<SubtitleTrackInfo> subtitle_tracks;  // text tracks only
  bool needs_remux = false;
  // Display rotation in degrees, 0..359. Kept for the decision only (not sent to the interface):
  // a stream copy into TS segments loses it, so a rotated picture must be re-encoded upright.
  uint32_t rotation = 0;
};

// The interface's JSON forms (camelCase keys in declaration order, absent texts as null).
Json to_json(const AudioTrackInfo& track);
Json to_json(const SubtitleTrackInfo& track);
Json to_json(const VideoInfo& info);

// FFprobe's `-show_format -show_streams` document as a VideoInfo. Throws ProxyError
// "missing 'format' in ffprobe output", "missing format_name", "missing 'streams' array" or
// "no video stream found"; every other missing or malformed value takes its default.
VideoInfo parse_video_info(const Json& doc);

// A file's FFprobe runs are ended after this: a stalled network volume or a hostile file must
// not hold the main thread for ever.
inline constexpr std::chrono::seconds kProbeTimeout{30};

// Runs FFprobe on `source` and reads its answer (the command `proxy_probe_video`); a successful answer is reused for 30 s while
// the file and FFprobe stay unchanged on disk (a video's opening probes it twice). Throws ProxyError: "ffprobe spawn: {}",
// "ffprobe failed: {}" (its error output, trimmed; "timed out after 30 s" when it was ended),
// "ffprobe JSON parse: {}", or the texts of parse_video_info.
VideoInfo probe_video_info(const std::string& source, const std::string& ffprobe,
                           std::chrono::milliseconds timeout = kProbeTimeout);

// What a proxy job needs beyond VideoInfo (which goes to the interface and into documents): the
// first video stream's transfer characteristics as FFprobe names them ("" when untagged).
struct ProbedVideo {
  VideoInfo info;
  std::string color_transfer;
};
std::string parse_color_transfer(const Json& doc);
// One FFprobe run, read both ways. Throws as probe_video_info.
ProbedVideo probe_video(const std::string& source, const std::string& ffprobe,
                        std::chrono::milliseconds timeout = kProbeTimeout);

}  // namespace vm::proxy
