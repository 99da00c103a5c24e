#include "media/waveform/waveform_peaks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/waveform/base64.hpp"
#include "engines/ffmpeg/error_summary.hpp"
#include "media/waveform/no_audio_stream.hpp"
#include "engines/ffmpeg/exit_status.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/detached_thread.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"

namespace vm::waveform {

struct WaveformRun {
  std::atomic<bool> cancel{false};
  std::mutex child_mutex;  // ChildProcess is not thread-safe: the reader polls, a discard kills
  ChildProcess child;
  Guarded<FfmpegErrorTail> tail{FfmpegErrorTail(200)};
  std::mutex stderr_mutex;
  std::condition_variable stderr_cv;
  bool stderr_done = false;
};

namespace {

constexpr auto kExitWait = std::chrono::seconds(10);
constexpr auto kStderrDrainWait = std::chrono::seconds(1);
constexpr const char* kVoiceGraph = "[1:a]volume=-1[inv];[0:a][inv]amix=inputs=2:duration=first:normalize=0[voice]";

std::atomic<uint64_t> g_job_counter{0};

uint64_t saturating_u64(double v) {
  if (!(v > 0)) return 0;  // negative, zero and NaN
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// Peak count of a tile of n samples: ceil(n / 8000 * rate), at least 1.
uint64_t peak_count(uint64_t n, uint32_t peaks_per_sec) {
  const double p = std::ceil((static_cast<double>(n) / kWaveformSampleRate) * static_cast<double>(peaks_per_sec));
  const uint64_t count = saturating_u64(p);
  return count == 0 ? 1 : count;
}

// The error lines FFmpeg wrote, once its error pipe has closed (bounded: a grandchild holding
// the pipe must not stall the outcome).
std::string error_lines(WaveformRun& run) {
  {
    std::unique_lock l(run.stderr_mutex);
    run.stderr_cv.wait_for(l, kStderrDrainWait, [&] { return run.stderr_done; });
  }
  try {
    auto tail = run.tail.lock();
    return tail->last_lines(tail->size());
  } catch (const PoisonedError&) {
    return "";
  }
}

std::string summary(WaveformRun& run, const std::string& message) {
  return message + "\n" + ffmpeg_error_summary(error_lines(run));
}

// FFmpeg exits within a few milliseconds of closing its output, so the first looks come soon;
// the lock is never held while sleeping, so a cancel is not held up.
ExitStatus await_exit(WaveformRun& run) {
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    {
      std::lock_guard l(run.child_mutex);
      if (auto s = run.child.try_wait()) return *s;
      if (std::chrono::steady_clock::now() >= deadline) return run.child.kill_and_reap();
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

void read_errors(std::shared_ptr<WaveformRun> run, int fd) {
  auto lines = lossy_lines(fd, true);
  while (auto line = lines.next()) {
    try {
      run->tail.lock()->push(std::move(*line));
    } catch (const PoisonedError&) {
      // the line is dropped
    }
  }
  {
    std::lock_guard l(run->stderr_mutex);
    run->stderr_done = true;
  }
  run->stderr_cv.notify_all();
}

void read_peaks(std::shared_ptr<WaveformRun> run, int fd, uint64_t samples, uint32_t peaks_per_sec,
                WaveformCallbacks cb) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (run->cancel.load()) return cb.on_error(summary(*run, "cancelled"));
  if (samples == 0) return cb.on_complete();

  const std::size_t tile_bytes = static_cast<std::size_t>(samples) * 2;
  std::vector<unsigned char> buf(tile_bytes);
  for (uint32_t tile = 0;; ++tile) {
    std::size_t filled = 0;
    bool ended = false;
    while (filled < tile_bytes) {
      const ssize_t r = ::read(fd, buf.data() + filled, tile_bytes - filled);
      if (r < 0) {
        if (errno == EINTR) continue;
        return cb.on_error(summary(*run, "read error: " + os_error_text(errno)));
      }
      if (r == 0) {
        ended = true;
        break;
      }
      filled += static_cast<std::size_t>(r);
    }
    if (ended) {
      // The stream closes for a finished decode, a failed one and a killed FFmpeg alike: only
      // the exit and the flag tell them apart, and a partial tile is sent only for the first.
      const ExitStatus status = await_exit(*run);
      if (run->cancel.load()) return cb.on_error(summary(*run, "cancelled"));
      if (!status.success()) {
        // A video without sound has no waveform to draw, which is an answer, not a failure.
        if (tile == 0 && filled == 0 && ffmpeg_found_no_audio_stream(error_lines(*run))) return cb.on_complete();
        return cb.on_error(summary(*run, ffmpeg_exited_text(status)));
      }
      if (filled > 0) cb.on_tile(tile, encode_peaks_b64(compute_tile_peaks(buf.data(), filled / 2, peaks_per_sec)));
      return cb.on_complete();
    }
    cb.on_tile(tile, encode_peaks_b64(compute_tile_peaks(buf.data(), samples, peaks_per_sec)));
    if (run->cancel.load()) return cb.on_error(summary(*run, "cancelled"));
  }
}

}  // namespace

StartWaveformArgs read_start_waveform_args(const Json& v) {
  StartWaveformArgs a;
  host::read_record(v, {"StartWaveformArgs", false},
                    {{"sourcePath", a.source_path},
                     {"secondarySourcePath", a.secondary_source_path},
                     {"tileDurationSec", a.tile_duration_sec},
                     {"peaksPerSec", a.peaks_per_sec}});
  return a;
}

uint64_t samples_per_tile(double tile_duration_sec) { return saturating_u64(tile_duration_sec * kWaveformSampleRate); }

std::vector<float> compute_tile_peaks(const unsigned char* pcm, uint64_t n, uint32_t peaks_per_sec) {
  const uint64_t count = peak_count(n, peaks_per_sec);
  uint64_t bin = n / count;
  if (bin == 0) bin = 1;
  std::vector<float> peaks(static_cast<std::size_t>(count), 0.0f);
  constexpr float kScale = 1.0f / 32768.0f;
  for (uint64_t j = 0; j < count; ++j) {
    const uint64_t start = j * bin;
    if (start >= n) break;  // bins past the last sample stay 0
    const uint64_t end = std::min(start + bin, n);
    float sum = 0.0f;
    float peak = 0.0f;
    for (uint64_t i = start; i < end; ++i) {
      const auto raw = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
      const float s = static_cast<float>(raw) * kScale;
      sum += s * s;
      peak = std::max(peak, std::fabs(s));
    }
    const float rms = std::sqrt(sum / static_cast<float>(end - start));
    peaks[static_cast<std::size_t>(j)] = rms * 0.3f + peak * 0.7f;
  }
  return peaks;
}

std::string encode_peaks_b64(const std::vector<float>& peaks) {
  std::string bytes(peaks.size() * 4, '\0');
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &peaks[i], 4);
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
  }
  return base64_encode(bytes);
}

std::vector<std::string> waveform_ffmpeg_args(const std::string& source, const std::optional<std::string>& secondary) {
  // Local inputs only: a crafted file must not lead FFmpeg to other files or the network.
  std::vector<std::string> args{"-protocol_whitelist", "file,pipe,crypto", "-i", source};
  if (secondary) {
    args.insert(args.end(), {"-protocol_whitelist", "file,pipe,crypto", "-i", *secondary, "-filter_complex",
                             kVoiceGraph, "-map", "[voice]"});
  }
  args.insert(args.end(), {"-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
  return args;
}

WaveformJob& WaveformJob::operator=(WaveformJob&& other) noexcept {
  if (this != &other) {
    discard();
    run_ = std::move(other.run_);
  }
  return *this;
}

void WaveformJob::discard() {
  if (!run_) return;
  run_->cancel.store(true);
  {
    std::lock_guard l(run_->child_mutex);
    run_->child.kill_and_reap();
  }
  run_.reset();
}

const std::atomic<bool>& WaveformJob::cancel_flag() const { return run_->cancel; }

WaveformJob start_waveform_extraction(const WaveformRequest& request, WaveformCallbacks callbacks) {
  const uint64_t samples = samples_per_tile(request.tile_duration_sec);
  if (samples > kMaxTileBytes / 2 || peak_count(samples, request.peaks_per_sec) > kMaxTileBytes / 4)
    throw WaveformError("tile too large");

  auto run = std::make_shared<WaveformRun>();
  FfmpegSpawnOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  try {
    run->child = spawn_ffmpeg(request.ffmpeg, waveform_ffmpeg_args(request.source_path, request.secondary_source_path),
                              options);
  } catch (const std::system_error& e) {
    throw WaveformError("ffmpeg spawn: " + os_error_text(e.code().value()));
  }
  const int out = run->child.take_stdout_fd();
  if (out < 0) {
    run->child.kill_and_reap();
    throw WaveformError("no stdout");
  }
  const int err = run->child.take_stderr_fd();
  if (err < 0) {
    ::close(out);
    run->child.kill_and_reap();
    throw WaveformError("no stderr");
  }
  bool errors_started = false;
  try {
    // Counted, not joined: a process leaving normally waits for nothing the callbacks touch.
    spawn_detached("waveform-stderr", [run, err] { read_errors(run, err); });
    errors_started = true;
    spawn_detached("waveform-peaks", [run, out, samples, pps = request.peaks_per_sec, cb = std::move(callbacks)]() mutable {
      read_peaks(run, out, samples, pps, std::move(cb));
    });
  } catch (const std::system_error& e) {
    if (!errors_started) ::close(err);
    ::close(out);
    run->cancel.store(true);
    run->child.kill_and_reap();
    throw WaveformError("thread spawn: " + os_error_text(e.code().value()));
  }
  return WaveformJob(std::move(run));
}

std::string next_waveform_job_id() {
  const uint64_t n = g_job_counter.fetch_add(1);
  const std::time_t now = std::time(nullptr);
  return "wf-" + std::to_string(n) + "-" + std::to_string(now > 0 ? static_cast<long long>(now) : 0LL);
}

}  // namespace vm::waveform

namespace vm {

namespace {

// Opened once a command's answer is posted; the job's events wait for it.
class AnswerGate {
 public:
  void open() {
    {
      std::lock_guard l(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock l(mutex_);
    opened_.wait(l, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Takes the job out of the table (if still there) and lets it go outside the lock.
void remove_job(waveform::WaveformState& state, const std::string& id) {
  waveform::WaveformJob job;
  try {
    auto jobs = state.jobs.lock();
    auto it = jobs->find(id);
    if (it != jobs->end()) {
      job = std::move(it->second);
      jobs->erase(it);
    }
  } catch (const PoisonedError&) {
  }
}

}  // namespace

void register_waveform_commands(host::CommandTable& table) {
  // Answered from a command worker: spawning FFmpeg must not hold the window's main loop. The job's
  // events wait until its answer is on its way, so that the page knows the job id before its
  // first tile (answers and events reach the page in the order they were posted).
  table.add_async("proxy_start_waveform_extraction", [](host::Invocation& inv) -> Json {
    const waveform::StartWaveformArgs args = inv.read("args", waveform::read_start_waveform_args);
    auto state = inv.state<waveform::WaveformState>("state");
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    struct stat st{};
    if (::stat(args.source_path.c_str(), &st) != 0) throw host::CommandError("source file not found: " + args.source_path);
    if (args.secondary_source_path && ::stat(args.secondary_source_path->c_str(), &st) != 0)
      throw host::CommandError("source file not found: " + *args.secondary_source_path);
    waveform::WaveformRequest request;
    request.ffmpeg = ffmpeg->ffmpeg_path();
    request.source_path = args.source_path;
    request.secondary_source_path = args.secondary_source_path;
    request.tile_duration_sec = args.tile_duration_sec;
    request.peaks_per_sec = args.peaks_per_sec;
    const std::string id = waveform::next_waveform_job_id();

    host::AppContext* app = &inv.app();
    auto answered = std::make_shared<AnswerGate>();
    waveform::WaveformCallbacks callbacks;
    callbacks.on_tile = [app, id, answered](uint32_t index, std::string b64) {
      answered->wait();
      Json p = Json::object();
      p["jobId"] = id;
      p["tileIndex"] = index;
      p["peaksB64"] = std::move(b64);
      app->events().emit("waveform:tile", std::move(p));
    };
    callbacks.on_complete = [app, id, state, answered] {
      answered->wait();
      remove_job(*state, id);
      Json p = Json::object();
      p["jobId"] = id;
      app->events().emit("waveform:complete", std::move(p));
    };
    callbacks.on_error = [app, id, state, answered](std::string message) {
      answered->wait();
      remove_job(*state, id);
      Json p = Json::object();
      p["jobId"] = id;
      p["message"] = std::move(message);
      app->events().emit("waveform:error", std::move(p));
    };

    // The table stays locked until the job is in it, so a reader that ends at once (its
    // callbacks lock the table) cannot leave its entry behind.
    std::optional<std::string> failure;
    {
      auto jobs = state->jobs.lock();
      waveform::WaveformJob job;
      try {
        job = waveform::start_waveform_extraction(request, std::move(callbacks));
      } catch (const waveform::WaveformError& e) {
        failure = e.what();
      }
      if (!failure) (*jobs)[id] = std::move(job);
    }
    if (failure) {
      answered->open();
      throw host::CommandError(*failure);
    }
    host::Responder respond = inv.defer();
    respond(host::Answer{true, Json(id)});
    answered->open();
    return nullptr;
  });

  table.add_sync("proxy_cancel_waveform_extraction", [](host::Invocation& inv) -> Json {
    const std::string id = inv.str("jobId");
    auto state = inv.state<waveform::WaveformState>("state");
    waveform::WaveformJob job;
    {
      auto jobs = state->jobs.lock();
      auto it = jobs->find(id);
      if (it != jobs->end()) {
        job = std::move(it->second);
        jobs->erase(it);
      }
    }
    job.discard();
    return nullptr;
  });
}

void manage_waveform_state(host::StateRegistry& states) { states.manage(std::make_shared<waveform::WaveformState>()); }

}  // namespace vm
