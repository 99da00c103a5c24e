// A clip cut out of a source video: the request the import dialog sends and the FFmpeg command
// line that re-encodes the range (HDR sources stay 10-bit HEVC, SDR ones become H.264).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_output/source_facts.hpp"
#include "media/proxy/hwaccel.hpp"
#include "velmaris/base/json.hpp"

namespace vm::video_clip {

struct VideoClipArgs {
  std::string project_id;
  std::string src_path;
  std::string dest_filename;
  double start_sec = 0;
  double end_sec = 0;
  bool source_is_hdr = false;
};

// The "args" record (every key required; also its six values as a sequence). Throws JsonError.
VideoClipArgs read_video_clip_args(const Json& v);

// startSec, 0 when negative.
// Finite times and a clip of some length (end after start); throws export_output::SettingError.
void check_clip_range(const VideoClipArgs& a);
// A start inside the source; throws export_output::SettingError.
void check_clip_against_source(const VideoClipArgs& a, const export_output::SourceFacts& source);

double clip_start(const VideoClipArgs& a);
// endSec − clip start, 0 when negative (or not a number).
double clip_duration(const VideoClipArgs& a);

// "invalid dest_filename: {name}" for a name that is empty, ".", or holds "/", "\", ".." or a
// control character (NUL included); a colon is accepted. nullopt for an accepted name.
std::optional<std::string> dest_filename_error(std::string_view name);

// The whole argument list after the executable, output path last but for nothing.
std::vector<std::string> build_clip_args(const VideoClipArgs& a, proxy::HwEncoder encoder, const std::string& output);

// The video encoder options for a source kind and an encoder family.
std::vector<std::string> clip_video_encoder_args(bool hdr, proxy::HwEncoder encoder);

}  // namespace vm::video_clip
