// One still frame of a source video as a JPEG data URL, decoded at a time and scaled to a
// width; HDR pictures are brought to BT.709 with the chain their transfer calls for.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/ffmpeg/hdr_chain.hpp"
#include "velmaris/base/json.hpp"

namespace vm::video_clip {

struct PreviewFrameArgs {
  std::string src_path;
  double time_sec = 0;
  uint32_t width = 0;
};

// The "args" record (every key required; also its three values as a sequence).
PreviewFrameArgs read_preview_frame_args(const Json& v);

// "scale={w}:-2:flags=bilinear", preceded by the conversion to BT.709 (JPEG matrix) when
// `tone_map` holds (an HDR source and an FFmpeg with zscale).
std::string preview_frame_filter(uint32_t width, bool tone_map, hdr::ColorTransfer transfer);

std::vector<std::string> build_preview_frame_args(const PreviewFrameArgs& a, bool source_is_hdr, bool has_zscale,
                                                  hdr::ColorTransfer transfer = hdr::ColorTransfer::Pq);

// The transfer of the file's first video stream, read with FFprobe once per path while its size
// and modification time stay the same. A file that cannot be probed, or carries no HDR tag, is
// taken as PQ (the interface said it is HDR).
hdr::ColorTransfer hdr_transfer_of(const std::string& path, const std::string& ffprobe);

inline constexpr std::chrono::seconds kPreviewFrameTimeout{60};

// Runs FFmpeg and answers "data:image/jpeg;base64,{...}". Throws std::runtime_error
// "Lancement de FFmpeg impossible: {}" or "FFmpeg a échoué (image d'aperçu).\n{error output}".
std::string run_preview_frame(const std::string& ffmpeg, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout = kPreviewFrameTimeout);

}  // namespace vm::video_clip
