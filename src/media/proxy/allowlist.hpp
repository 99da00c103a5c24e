// Which videos the web view plays as they are: the container and codec allow-lists and the
// decision between playing the source, remuxing it into HLS and transcoding a proxy.
#pragma once
#include <string_view>

namespace vm::proxy {

struct VideoInfo;

enum class PlaybackDecision { Native, Remux, Transcode };

// The web view decodes these pictures itself: "h264", "vp9", "av1".
bool video_codec_playable(std::string_view codec);
// ... and these sounds: "aac", "mp3", "opus", "vorbis".
bool audio_codec_playable(std::string_view codec);

// FFprobe's comma-separated format names: never when one is "matroska" (WebM files are reported
// as "matroska,webm" and may hold codecs the web view refuses), else when one is "mp4", "m4v"
// or "webm".
bool container_supported(std::string_view format_names);

// The picture carries a display rotation. HLS segments (MPEG-TS) have nowhere to keep it, so a
// stream copy of such a picture plays sideways.
bool is_rotated(const VideoInfo& info);

// Transcode an unplayable picture; otherwise native only for a supported container whose audio
// tracks all play (none counts as all), remux for everything else or when asked to, except that
// a rotated picture that cannot play natively is transcoded (the transcode turns it upright).
PlaybackDecision decide(const VideoInfo& info);

}  // namespace vm::proxy
