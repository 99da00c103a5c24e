/*
 * Sorts a probed video into native playback, remuxing or transcoding by matching its codec and
 * container names exactly, case included, against short fixed lists.
 */
#include "media/proxy/allowlist.hpp"

#include "media/proxy/probe.hpp"

namespace vm::proxy {

bool video_codec_playable(std::string_view codec) { return codec == "h264" || codec == "vp9" || codec == "av1"; }

bool audio_codec_playable(std::string_view codec) {
  return codec == "aac" || codec == "mp3" || codec == "opus" || codec == "vorbis";
}

bool container_supported(std::string_view format_names) {
  bool supported = false;
  for (;;) {
    const auto comma = format_names.find(',');
    // Without a comma the count is npos and the piece is the whole rest: "mov,mp4" gives "mov",
    // then "mp4", then the loop ends.
    const std::string_view piece = format_names.substr(0, comma);
    if (piece == "matroska") return false;
    if (piece == "mp4" || piece == "m4v" || piece == "webm") supported = true;
    if (comma == std::string_view::npos) break;
    format_names.remove_prefix(comma + 1);
  }
  return supported;
}

bool is_rotated(const VideoInfo& info) { return info.rotation % 360 != 0; }

PlaybackDecision decide(const VideoInfo& info) {
  if (!video_codec_playable(info.video_codec)) return PlaybackDecision::Transcode;
  // Settled before the container and audio checks because both fall back to it; a rotation of 360
  // counts as upright, -90 does not.
  const PlaybackDecision rewrap = is_rotated(info) ? PlaybackDecision::Transcode : PlaybackDecision::Remux;
  if (info.needs_remux || !container_supported(info.container)) return rewrap;
  for (const auto& track : info.audio_tracks)
    if (!audio_codec_playable(track.codec)) return rewrap;
  return PlaybackDecision::Native;
}

}  // namespace vm::proxy
