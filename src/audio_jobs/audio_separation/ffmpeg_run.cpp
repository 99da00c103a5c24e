/*
 * Starts FFmpeg and FFprobe as child processes and turns what they print and how they exit into
 * events, result structs or std::runtime_error. The progress run reads standard output on the
 * calling thread while a second thread gathers the error text; the two meet at a join before the
 * exit status is judged. The runs without progress hand the whole job to run_with_timeout under a
 * fixed bound, and the plain run is the collecting run plus a throw on failure. Error output is
 * made valid UTF-8 before it enters a message or a result.
 */
#include "audio_jobs/audio_separation/ffmpeg_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "export/export_output/input_args.hpp"
#include "engines/ffmpeg/exit_status.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/plugins.hpp"

namespace vm::audio_separation {

namespace {

// Jobs have no cancel; these bounds only keep a wedged child from holding a worker for ever.
constexpr std::chrono::hours kFfmpegBound{12};
constexpr std::chrono::seconds kFfprobeBound{120};
// Counted from the end of standard output, not from the start of the run.
constexpr std::chrono::minutes kExitAfterOutputBound{2};

std::string exit_text(const ExitStatus& status, const std::string& err) {
  return "ffmpeg exit " + exit_status_description(status) + ": " + err;
}

void emit_percent(host::EventBus& events, const std::string& event, uint32_t percent) {
  if (!host::is_valid_event_name(event)) return;
  try {
    events.emit(event, Json{{"percent", percent}});
  } catch (const std::exception&) {
  }
}

// Takes over `fd` and closes it. The bytes are decoded once, after the last read, so a character
// split between two reads is not damaged.
std::string read_all_lossy(int fd) {
  std::string raw;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end, or a read error: what was read is kept
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return lossy_utf8(raw);
}

}  // namespace

// FFmpeg applies input options to the next "-i", so the whitelist has to stand before it.
std::vector<std::string> local_input(const std::string& path) {
  std::vector<std::string> out = export_output::local_input_whitelist();
  out.push_back("-i");
  out.push_back(path);
  return out;
}

// "pipe:1" is the standard output that run_ffmpeg_with_progress reads; "-nostats" keeps the
// periodic status line out of the error text quoted on failure.
std::vector<std::string> progress_args() { return {"-progress", "pipe:1", "-nostats"}; }

std::optional<int64_t> parse_out_time_us(std::string_view line) {
  line = ffmpeg_text::trim(line);
  constexpr std::string_view key = "out_time_us=";
  if (line.substr(0, key.size()) != key) return std::nullopt;
  std::string_view v = ffmpeg_text::trim(line.substr(key.size()));
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return std::nullopt;
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The number must fill the whole value: "12x" stops at the x and is refused, as is a value too
  // large for int64_t.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

uint32_t progress_percent(int64_t out_time_us, double total_seconds) {
  // Written as !(x > 0) so that a NaN total also gives 0.
  if (out_time_us < 0 || !(total_seconds > 0)) return 0;
  // 30,000,000 µs of a 120 s total: 30 / 120 * 100 = 25.
  const double p = static_cast<double>(out_time_us) / 1e6 / total_seconds * 100.0;
  return static_cast<uint32_t>(std::clamp(p, 0.0, 100.0));
}

void run_ffmpeg_with_progress(const std::string& ffmpeg, const std::vector<std::string>& args,
                              host::EventBus& events, const std::string& event, double total_seconds,
                              const SteadyNow& now_fn) {
  const SteadyNow now = now_fn ? now_fn : [] { return std::chrono::steady_clock::now(); };
  ChildProcess child;
  try {
    child = spawn_ffmpeg(ffmpeg, args, FfmpegSpawnOptions{true, true, std::nullopt});
  } catch (const std::system_error& e) {
    throw std::runtime_error("ffmpeg spawn: " + os_error_text(e.code().value()));
  }
  const int out_fd = child.take_stdout_fd();
  if (out_fd < 0) throw std::runtime_error("ffmpeg: no stdout");
  const int err_fd = child.take_stderr_fd();
  if (err_fd < 0) {
    ::close(out_fd);
    throw std::runtime_error("ffmpeg: no stderr");
  }
  // Both pipes are drained at once, so a child that fills its error pipe never stalls.
  std::string err;
  // The thread writes `err`, so no other code may touch it before the join. An exception leaving a
  // thread would end the program, hence the catch-all.
  std::thread err_reader([err_fd, &err] {
    try {
      err = read_all_lossy(err_fd);
    } catch (...) {
      err.clear();
    }
  });
  // Destroying a joinable std::thread terminates the process. This guard joins on every throw
  // below, and it is destroyed before `err_reader` and `err`.
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{err_reader};

  ProgressThrottle throttle(now());
  {
    auto lines = lossy_lines(out_fd, true);
    while (auto line = lines.next()) {
      const auto us = parse_out_time_us(*line);
      if (!us) continue;
      // Asked only for lines that carry a time, so other progress lines do not use up the
      // interval.
      if (!throttle.admit(now())) continue;
      emit_percent(events, event, progress_percent(*us, total_seconds));
    }
  }
  std::optional<ExitStatus> status;
  try {
    // Standard output has ended, but the child may still be running. Past the bound it is killed,
    // and the status from the kill goes through the same success test.
    status = child.wait_for(kExitAfterOutputBound);
    if (!status) status = child.kill_and_reap();
  } catch (const std::system_error& e) {
    // Killed before the throw: unwinding joins the error reader, which waits until the child's end
    // of the pipe is closed.
    child.kill_and_reap();
    throw std::runtime_error("ffmpeg wait: " + os_error_text(e.code().value()));
  }
  err_reader.join();
  if (!status->success()) throw std::runtime_error(exit_text(*status, err));
  emit_percent(events, event, 100);
}

FfmpegRun run_ffmpeg_collect(const std::string& ffmpeg, const std::vector<std::string>& args) {
  SpawnOptions o;
  o.argv = ffmpeg_argv(ffmpeg, args);
  o.capture_stdout = false;
  RunResult r;
  try {
    r = run_with_timeout(o, kFfmpegBound);
  } catch (const std::system_error& e) {
    throw std::runtime_error("ffmpeg spawn: " + os_error_text(e.code().value()));
  }
  FfmpegRun out;
  // A run that ended without a status is reported as killed by SIGKILL, so callers always have a
  // status to describe.
  out.status = r.status.value_or(ExitStatus{std::nullopt, SIGKILL});
  out.err = lossy_utf8(r.err);
  return out;
}

void run_ffmpeg_plain(const std::string& ffmpeg, const std::vector<std::string>& args) {
  const FfmpegRun r = run_ffmpeg_collect(ffmpeg, args);
  if (!r.status.success()) throw std::runtime_error(exit_text(r.status, r.err));
}

ProbeRun run_ffprobe(const std::string& ffprobe, const std::vector<std::string>& args) {
  SpawnOptions o;
  o.argv = ffprobe_argv(ffprobe, args);
  RunResult r;
  try {
    r = run_with_timeout(o, kFfprobeBound);
  } catch (const std::system_error& e) {
    throw std::runtime_error("ffprobe spawn: " + os_error_text(e.code().value()));
  }
  // No status counts as failure. `out` is passed on as raw bytes; the error text alone is
  // converted.
  return {r.status && r.status->success(), r.out, lossy_utf8(r.err)};
}

std::string number_text(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  char buf[512];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. Fixed
  // form has no exponent, so 1e21 is written out as 22 digits; the largest double needs 309, well
  // within the buffer.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buf, end);
}

}  // namespace vm::audio_separation
