// Waveform peaks of a media file's sound: FFmpeg decodes it to 8,000 Hz mono s16le on a pipe, a
// reader cuts the stream into tiles and reduces each to peaks, reported tile by tile. With a
// secondary file (an accompaniment) its sound is subtracted first, which leaves the voice.
//
// start_waveform_extraction is shared by the extraction commands (which emit "waveform:" events
// and keep jobs in WaveformState) and the cloud waveform sync (callbacks of its own).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmaris/base/guarded.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::waveform {

// An extraction that could not start; what() is the text answered to the caller.
struct WaveformError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr double kWaveformSampleRate = 8000.0;
// Largest tile buffer (2 bytes a sample) and largest peak array (4 bytes a peak) of one job.
inline constexpr uint64_t kMaxTileBytes = 256ull * 1024 * 1024;

struct StartWaveformArgs {
  std::string source_path;
  std::optional<std::string> secondary_source_path;
  double tile_duration_sec = 0;
  uint32_t peaks_per_sec = 0;
};
// The `args` object of proxy_start_waveform_extraction; throws JsonError.
StartWaveformArgs read_start_waveform_args(const Json& v);

// Samples per tile: tile seconds x 8000 truncated toward zero (negative and NaN give 0, huge
// values saturate).
uint64_t samples_per_tile(double tile_duration_sec);
// Peaks of one tile of `n` s16le samples for `peaks_per_sec` (at least one peak).
std::vector<float> compute_tile_peaks(const unsigned char* pcm, uint64_t n, uint32_t peaks_per_sec);
// The peaks as 32-bit little-endian floats in standard padded Base64.
std::string encode_peaks_b64(const std::vector<float>& peaks);
// FFmpeg's arguments after "-nostdin": both inputs (local files only), the optional voice
// graph, then 8 kHz mono s16le on standard output.
std::vector<std::string> waveform_ffmpeg_args(const std::string& source, const std::optional<std::string>& secondary);

struct WaveformCallbacks {
  std::function<void(uint32_t tile_index, std::string peaks_b64)> on_tile;
  std::function<void()> on_complete;
  std::function<void(std::string message)> on_error;
};

struct WaveformRun;  // the child and what its two readers share

// One running extraction. Dropping it (or discard()) raises its cancel flag, kills FFmpeg and
// reaps it; the readers then end on their own with the "cancelled" outcome.
class WaveformJob {
 public:
  WaveformJob() = default;
  explicit WaveformJob(std::shared_ptr<WaveformRun> run) : run_(std::move(run)) {}
  WaveformJob(WaveformJob&&) noexcept = default;
  WaveformJob& operator=(WaveformJob&& other) noexcept;
  ~WaveformJob() { discard(); }
  void discard();
  const std::atomic<bool>& cancel_flag() const;

 private:
  std::shared_ptr<WaveformRun> run_;
};

struct WaveformRequest {
  std::string ffmpeg;
  std::string source_path;
  std::optional<std::string> secondary_source_path;
  double tile_duration_sec = 0;
  uint32_t peaks_per_sec = 0;
};

// Checks the tile size, starts FFmpeg and the two reader threads. Exactly one of on_complete
// and on_error is then called, from the peak reader thread, after the tiles in index order.
// At the end of the output FFmpeg's exit is awaited (10 s, then it is killed): a raised cancel
// flag gives "cancelled" (no partial tile), a failed exit "ffmpeg exited with status {status}",
// each followed by a line feed and FFmpeg's last error lines. A source without a sound stream
// (FFmpeg lists its streams and refuses to select one) completes with no tile instead.
// Throws WaveformError: "tile too large", "ffmpeg spawn: {}", "no stdout", "no stderr",
// "thread spawn: {}" (FFmpeg is then killed and reaped).
WaveformJob start_waveform_extraction(const WaveformRequest& request, WaveformCallbacks callbacks);

// Managed state: the running jobs of the extraction commands by job id.
struct WaveformState {
  Guarded<std::map<std::string, WaveformJob>> jobs;
};

// "wf-{n}-{unix seconds}", n from the process-wide counter (0 for the first job of a run).
std::string next_waveform_job_id();

}  // namespace vm::waveform

namespace vm {
void register_waveform_commands(host::CommandTable& table);
void manage_waveform_state(host::StateRegistry& states);
}  // namespace vm
