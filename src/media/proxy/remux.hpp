// The playback remux: the source rewrapped into HLS (video copied when the web view takes it,
// audio copied or converted to AAC), with the project's stems as extra audio renditions; the
// commands `proxy_start_remux` and `proxy_clear_remux`, the remux supervisor, and the MP4 copy
// of a finished transcode.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "media/proxy/jobs.hpp"
#include "media/proxy/keys.hpp"
#include "media/proxy/playback.hpp"
#include "media/proxy/probe.hpp"

namespace vm {
class FfmpegState;
}
namespace vm::host {
class AppContext;
}

namespace vm::proxy {

class CacheState;

struct RemuxOptions {
  std::string source;
  std::string master_playlist;  // its folder exists and is FFmpeg's working directory
  std::vector<AudioTrackInfo> audio_tracks;
  std::vector<StemInput> stems;
  std::string video_codec;
  bool rotated = false;  // the picture carries a display rotation
  std::string ffmpeg_path;
  double duration_sec = 0;
};

// "-c:v copy" for "h264" and "hevc" exactly, else libx264 veryfast CRF 23. A rotated picture is
// always encoded: the segments cannot carry the rotation, the decoder's output is upright.
std::vector<std::string> remux_video_args(const std::string& video_codec, bool rotated = false);
// Nothing without audio; "-c:a copy" when no stem is muxed and every track is AAC or MP3 (any
// letter case); else AAC 256k stereo for every audio output.
std::vector<std::string> remux_audio_args(const std::vector<AudioTrackInfo>& tracks, bool any_stem);
// Every argument after the program.
std::vector<std::string> build_remux_args(const RemuxOptions& options);
// Starts the remux FFmpeg and its two readers. Throws ProxyError "ffmpeg spawn: {}", "no stdout",
// "no stderr".
std::unique_ptr<TranscodeJob> start_remux(const RemuxOptions& options, const std::shared_ptr<JobThreads>& threads,
                                          ProgressHandler progress);

// Stream copy of a finished HLS rendition into one MP4 (index at the front). False, with a
// "[proxy] ..." log line and no output file left, when FFmpeg cannot run or fails.
bool run_mp4_remux(const std::string& ffmpeg, const std::string& playlist, const std::string& output);

struct StartRemuxArgs {
  std::string source_path;
  std::string project_id;
  std::vector<StemPathArg> stem_paths;
  bool video_only = false;
};
StartRemuxArgs read_start_remux_args(const Json& v);

struct RemuxStartResult {
  std::string job_id;
  bool cached = false;
  std::optional<std::string> proxy_path;
  std::string source_key;
};
Json to_json(const RemuxStartResult& r);

// `proxy_start_remux`: a valid cached rendition, the running job already making it, or a new
// job. Throws ProxyError / FfmpegError with the interface's texts.
RemuxStartResult proxy_start_remux(host::AppContext& app, ProxyState& state, CacheState& cache,
                                   const FfmpegState& ffmpeg, const StartRemuxArgs& args);
// `proxy_clear_remux`: stops the remux jobs of the source and removes its remux renditions
// (their folders and cache entries), matched by the source path recorded with each.
void proxy_clear_remux(host::AppContext& app, ProxyState& state, CacheState& cache, const std::string& source_path);

}  // namespace vm::proxy
