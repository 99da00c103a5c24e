// The FFmpeg and FFprobe runs of the separation back end: every input local only (protocol
// whitelist), standard input the null device, FFmpeg's "-nostdin" first. The progress runner
// turns FFmpeg's "-progress pipe:1" output into percentage events, at most one per 100 ms and a
// final 100 % on success.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmaris/base/child_process.hpp"
#include "velmaris/host/events.hpp"

namespace vm::audio_separation {

// "-protocol_whitelist", "file,pipe,crypto", "-i", `path`: how every local input is named.
std::vector<std::string> local_input(const std::string& path);

// The "-progress" arguments placed before the output when progress is on.
std::vector<std::string> progress_args();

// The value of an "out_time_us=" line (white space trimmed, a sign allowed); nullopt for any
// other line and for a value that does not parse ("N/A", empty).
std::optional<int64_t> parse_out_time_us(std::string_view line);

// 0 for a negative time or a total not above 0; else the share of the total, clamped to 0..100
// and truncated.
uint32_t progress_percent(int64_t out_time_us, double total_seconds);

// Lets one event through per 100 ms, the first no sooner than 100 ms after the start.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};
  explicit ProgressThrottle(Clock::time_point start) : last_(start) {}
  bool admit(Clock::time_point now) {
    if (now - last_ < kInterval) return false;
    last_ = now;
    return true;
  }

 private:
  Clock::time_point last_;
};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Runs FFmpeg (whose `args` carry progress_args()) to its end, emitting {"percent"} under
// `event` (a name the event plug-in refuses emits nothing). Throws std::runtime_error:
// "ffmpeg spawn: {}", "ffmpeg: no stdout", "ffmpeg: no stderr", "ffmpeg wait: {}",
// "ffmpeg exit {status}: {whole error output}".
void run_ffmpeg_with_progress(const std::string& ffmpeg, const std::vector<std::string>& args,
                              host::EventBus& events, const std::string& event, double total_seconds,
                              const SteadyNow& now = {});

// Runs FFmpeg to its end without progress, standard output discarded. Throws "ffmpeg spawn: {}"
// and "ffmpeg exit {status}: {whole error output}".
void run_ffmpeg_plain(const std::string& ffmpeg, const std::vector<std::string>& args);

// Runs FFmpeg to its end and answers its status and error output (lossy UTF-8); throws only
// "ffmpeg spawn: {}".
struct FfmpegRun {
  ExitStatus status;
  std::string err;
};
FfmpegRun run_ffmpeg_collect(const std::string& ffmpeg, const std::vector<std::string>& args);

// FFprobe to its end, output collected; "ffprobe spawn: {}" when it cannot start. A probe that
// outlives its bound is killed and answers a failed status.
struct ProbeRun {
  bool success = false;
  std::string out;
  std::string err;
};
ProbeRun run_ffprobe(const std::string& ffprobe, const std::vector<std::string>& args);

// Shortest decimal text of a double ("12.5", "3"), as the diagnostic lines print numbers.
std::string number_text(double v);

}  // namespace vm::audio_separation
