// Project thumbnails: one 480 x 270 JPEG per project id in the thumbnail folder, with a gen file
// (generation 4 and the video it was made from) and an optional lock (a frame, an image of the
// user's or the cloud picture) that keeps the automatic pick from replacing it.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmaris/host/commands.hpp"

namespace vm::thumbnails {

// A thumbnail step that failed; what() is the text answered.
struct ThumbnailError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr uint32_t kThumbnailGeneration = 4;
inline constexpr uint64_t kUsableThumbnailBytes = 8192;
// Every FFmpeg run of the thumbnail code, the duration fallback included, ends after this.
inline constexpr std::chrono::seconds kThumbnailRunTimeout{15};

struct ThumbnailGen {
  uint32_t generation = 0;
  std::optional<std::string> source;
};
// Never fails: a missing or unreadable file, or a refused id, reads as generation 0.
ThumbnailGen read_thumbnail_gen(const std::string& project_id);
ThumbnailGen parse_thumbnail_gen(const std::string& text);
// "4", or "4\n{source}". Throws the path's error or ThumbnailError "write thumbnail gen: {}".
void write_thumbnail_gen(const std::string& project_id, const std::optional<std::string>& source);

bool is_thumbnail_usable(const std::string& path);

// "frame:{t}" with t the shortest decimal reading back as the same double, never an exponent.
std::string frame_lock_text(double seconds);
// The time of a "frame:" lock text, or nullopt when it does not parse.
std::optional<double> parse_frame_lock(const std::string& text);

// What a thumbnail run needs to know of a video (one FFprobe run).
struct ThumbnailProbe {
  double duration_sec = 0;   // 0 when FFprobe gives none
  bool hdr = false;
  std::string transfer;      // the first video stream's colour transfer, "" when untagged
};
// Throws ThumbnailError with the probe's text.
ThumbnailProbe probe_thumbnail_video(const std::string& video, const std::string& ffprobe);

// The duration FFmpeg prints for the file ("Duration: 01:02:03.45"), bounded by `timeout`.
std::optional<double> probe_duration(const std::string& ffmpeg, const std::string& video,
                                     std::chrono::milliseconds timeout = kThumbnailRunTimeout);
std::optional<double> parse_duration_seconds(const std::string& ffmpeg_stderr);

// The 480 x 270 filter graph: tone-mapped from PQ or HLG, or converted from BT.2020 SDR, when
// the video is HDR and zscale is there; else scaled as it is. `pick` puts FFmpeg's thumbnail
// filter (most representative of 50 frames) in front.
std::string thumbnail_graph(bool hdr, const std::string& transfer, bool has_zscale, bool pick);
inline constexpr const char* kScalePadGraph =
    "scale=480:270:force_original_aspect_ratio=decrease,pad=480:270:(ow-iw)/2:(oh-ih)/2:black";

// Times the automatic pick tries, in order.
std::vector<double> thumbnail_candidates(double duration_sec);
// FFmpeg's arguments (after "-nostdin") for one frame at `t` written to `out`.
std::vector<std::string> single_frame_args(const std::string& video, const std::string& out, double t,
                                           const std::string& graph);

struct VideoFacts {
  bool hdr = false;
  std::string transfer;
  bool has_zscale = false;
};

// Runs FFmpeg (standard output discarded) to its end, bounded by `timeout`. Throws
// ThumbnailError "ffmpeg spawn: {}", "ffmpeg failed: {trimmed error output}", "timeout".
void run_ffmpeg_capture(const std::string& ffmpeg, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = kThumbnailRunTimeout);
// One frame at `t` into `out` (through a ".jpg" sibling renamed on success). Throws the run's
// errors, "video path not utf-8", "out path not utf-8".
void run_ffmpeg_single_frame(const std::string& ffmpeg, const std::string& video, const std::string& out, double t,
                             const VideoFacts& facts);
// The automatic pick into `out`. Throws the last run's error or "thumbnail generation failed".
void extract_thumbnail(const std::string& ffmpeg, const std::string& video, const std::string& out,
                       double duration_sec, const VideoFacts& facts);

// Times of a strip of `count` frames (at least 1) over a video of `duration_sec` (<= 0: unknown).
std::vector<double> distribute_frame_timestamps(uint32_t count, double duration_sec);
// The most frames one `extract_video_frames` call makes (the project page asks for 5).
inline constexpr uint32_t kMaxStripFrames = 5;

}  // namespace vm::thumbnails

namespace vm {
void register_thumbnail_commands(host::CommandTable& table);
}  // namespace vm
