// The transcode proxy: the FFmpeg HLS command line (encoder and HDR filter tables, variant
// stream map), the job start, and the transcode queue's commands `proxy_start_generation` and
// `proxy_cancel_generation` with the job's supervisor.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/proxy/hwaccel.hpp"
#include "media/proxy/jobs.hpp"
#include "media/proxy/keys.hpp"
#include "media/proxy/probe.hpp"

namespace vm {
class FfmpegState;
}
namespace vm::host {
class AppContext;
}

#include "engines/ffmpeg/hdr_chain.hpp"

namespace vm::proxy {

class CacheState;

// How the source's transfer characteristics are handled. PQ and HLG are tone-mapped; an SDR
// BT.2020 picture (bt2020-10/12) only changes primaries and matrix to BT.709.
using Transfer = hdr::ColorTransfer;
Transfer transfer_of(const std::string& color_transfer);

struct TranscodeOptions {
  std::string input;
  std::string master_playlist;  // its folder is FFmpeg's working directory
  std::vector<AudioTrackInfo> audio_tracks;
  std::vector<StemInput> stems;
  std::string ffmpeg_path;
  double duration_sec = 0;
  uint32_t max_height = 720;
  uint32_t crf = 23;
  Transfer transfer = Transfer::Sdr;
  bool zscale = false;
  HwEncoder encoder = HwEncoder::Cpu;
};

// The "-var_stream_map" text; stems are named by their safe alias (stem_variant_name).
std::string build_var_stream_map(const std::vector<AudioTrackInfo>& tracks, const std::vector<std::string>& stem_ids);
// The video filter for the encoder, the transfer, zscale and the largest height.
std::string transcode_filter(HwEncoder encoder, Transfer transfer, bool zscale, uint32_t max_height);
// Every argument after the program (FFmpeg's "-nostdin" is added when it is started).
std::vector<std::string> build_transcode_args(const TranscodeOptions& options);

// Starts FFmpeg in the master playlist's folder with both output pipes, then the error-output
// reader and the progress reader. Throws ProxyError "ffmpeg spawn: {}" or
// "playlist path must have a non-empty parent directory".
std::unique_ptr<TranscodeJob> start_transcode(const TranscodeOptions& options, const std::shared_ptr<JobThreads>& threads,
                                              ProgressHandler progress);

// Starts FFmpeg with `args` in the folder of `master` (both output pipes), then its error-output
// reader and progress reader (duration raised to 0.001 s). Shared by transcodes and remuxes.
std::unique_ptr<TranscodeJob> start_hls_job(const std::string& ffmpeg, const std::vector<std::string>& args,
                                            const std::string& master, double duration,
                                            const std::shared_ptr<JobThreads>& threads, ProgressHandler progress);

struct StartProxyArgs {
  std::string source_path;
  std::string project_id;
  uint32_t max_height = 0;
  uint32_t crf = 0;
  bool video_only = false;
};
StartProxyArgs read_start_proxy_args(const Json& v);

// `proxy_start_generation`: starts the transcode when no proxy job runs, answers the running
// job's id when one already works on the same proxy, else queues it ("proxy:queued"). Answers
// the job id. Throws ProxyError / FfmpegError with the interface's texts.
std::string proxy_start_generation(host::AppContext& app, ProxyState& state, HwAccelState& hwaccel, CacheState& cache,
                                   const FfmpegState& ffmpeg, const StartProxyArgs& args);
// `proxy_cancel_generation`: stops a running job (keeping a playable partial of a transcode or
// remux when it can) and drops its queued copies, or drops a queued request. Unknown ids: nothing.
void proxy_cancel_generation(host::AppContext& app, ProxyState& state, const std::string& job_id);
// Starts waiting requests, first in first out, once no proxy job is registered; a request that
// cannot start is reported ("proxy:error") and the next one tried. Every supervisor calls it
// when its job has left the registry.
void try_spawn_next_queued(host::AppContext& app);

}  // namespace vm::proxy
