// The centre cut of a 2-hour 5.1 track (FLAC made from lavfi tones), with its progress events,
// beside the identical `ffmpeg` command run directly (its progress output read and dropped), in
// the same run (goal: under 1.05×). The two alternate, in turn first, for VELMARIS_BENCH_CUT_ROUNDS
// rounds (2) and the best wall time of each counts. VELMARIS_BENCH_CUT_SECS changes the track's length.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_jobs/audio_separation/center_cut.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/host/events.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vm;

// Generates a long surround FLAC, then times the project's centre cut against a plain ffmpeg
// command and compares the best of several rounds. run carries out both the fixture command and
// the baseline, so a failure of either ends the program. The tool paths must be stored in the
// FFmpeg state before the first cut, which receives that state; the baseline's arguments are built
// once and used in each round. The exit code follows the goal, so a script can act on it.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// An unset or empty variable gives the fallback. Text that is not a number gives 0, which the
// rounds setting raises to 1.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Waits up to an hour. A run that ends without a status counts as a failure, just like an
// unsuccessful exit, and its error output is printed.
bool run(const std::vector<std::string>& argv) {
  SpawnOptions o;
  o.argv = argv;
  const RunResult r = run_with_timeout(o, std::chrono::hours(1), OutputCaps{0, 64 << 10});
  if (!r.status || !r.status->success()) std::fprintf(stderr, "failed: %s\n", r.err.c_str());
  return r.status && r.status->success();
}

}  // namespace

int main() {
  const auto ffmpeg = find_on_path("ffmpeg");
  const auto ffprobe = find_on_path("ffprobe");
  if (!ffmpeg || !ffprobe) {
    std::fprintf(stderr, "ffmpeg or ffprobe not on PATH\n");
    return 1;
  }
  const int secs = env_int("VELMARIS_BENCH_CUT_SECS", 7200);
  const int rounds = std::max(1, env_int("VELMARIS_BENCH_CUT_ROUNDS", 2));
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmaris-bench-cut-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so tmpl must be writable and dir may be
  // copied from it only afterwards.
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl, source = dir + "/surround.flac";
  ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  // amerge joins the two mono tones into c0 (440 Hz) and c1 (220 Hz). The centre gets both and
  // each other channel gets one, so all six carry signal. Compression level 0 keeps the encoding
  // of a long track quick.
  if (!run({*ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(secs), "-f", "lavfi", "-i",
            "sine=frequency=220:sample_rate=48000:duration=" + std::to_string(secs), "-filter_complex",
            "[0:a][1:a]amerge=inputs=2,pan=5.1|FL=c0|FR=c1|FC=c0+c1|LFE=c1|BL=c0|BR=c1", "-c:a", "flac",
            "-compression_level", "0", source}))
    return 1;

  FfmpegState state;
  FfmpegPaths paths;
  paths.ffmpeg = *ffmpeg;
  paths.ffprobe = *ffprobe;
  state.store(paths);
  host::EventBus events;
  audio_separation::CenterCutArgs args;
  args.project_id = "bench";
  args.video_path = source;
  args.stem_id = "cut";
  args.total_duration_seconds = secs;
  const std::string baseline_out = dir + "/baseline.wav.tmp";
  const auto baseline = ffmpeg_argv(
      *ffmpeg, audio_separation::build_center_cut_args(args, audio_separation::build_center_cut_filter(std::nullopt),
                                                       baseline_out, true));

  // Larger than any real run, so the first time measured replaces it.
  double best_cut = 1e300, best_plain = 1e300;
  // The order alternates, so neither run always follows the other's writes.
  auto cut = [&] {
    const auto t = Clock::now();
    const auto info = audio_separation::extract_center_cut_track(args, state, events);
    best_cut = std::min(best_cut, seconds_since(t));
    // Removed after the clock is read, so the deletion is not part of the time.
    std::filesystem::remove(info.file_path);
  };
  // Reports success so the round can stop; a time recorded for a failed run is never printed,
  // because main returns at once.
  auto plain = [&] {
    const auto t = Clock::now();
    const bool ok = run(baseline);
    best_plain = std::min(best_plain, seconds_since(t));
    std::filesystem::remove(baseline_out);
    return ok;
  };
  // Two rounds run as cut, plain, plain, cut, so each side goes first once.
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) cut();
    if (!plain()) return 1;
    if (r % 2 == 1) cut();
  }
  std::filesystem::remove_all(dir);
  // The goal is strict: 104 s against 100 s gives 1.04 and passes, while a ratio of 1.05 or more
  // fails.
  const double ratio = best_cut / best_plain;
  std::printf("centre cut of a %d s 5.1 track (with progress events and the closing probe): %.2f s\n", secs, best_cut);
  std::printf("baseline: the identical ffmpeg command: %.2f s\n", best_plain);
  std::printf("ratio: %.3fx (goal: under 1.05x) %s\n", ratio, ratio < 1.05 ? "PASS" : "FAIL");
  return ratio < 1.05 ? 0 : 1;
}
