// The custom voice-over render of a 10-minute stem pair (a voice under a ducking envelope with
// 200 muted stretches, plus an instrumental), beside `ffmpeg` decoding both stems with the
// render's own decoder arguments read from its pipe and dropped, one after the other, in the same run
// (goal: under 1.5×). The render and the decode alternate for VELMARIS_BENCH_VO_ROUNDS rounds (2)
// and the best wall time of each counts. VELMARIS_BENCH_VO_SECS changes the stems' length.
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/custom_vo_render/render.hpp"
#include "export/custom_vo_render/render_folder.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/child_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vm;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Runs a child to its end; its standard output is read through a pipe and dropped.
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
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg not on PATH\n");
    return 1;
  }
  const int secs = env_int("VELMARIS_BENCH_VO_SECS", 600);
  const int rounds = std::max(1, env_int("VELMARIS_BENCH_VO_ROUNDS", 2));
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmaris-bench-vo-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl, voice = dir + "/voice.wav", inst = dir + "/instrumental.wav";
  const std::string d = std::to_string(secs);
  // Stems as the separation writes them: stereo float WAV at 44.1 kHz (resampled by the decoders).
  if (!run({*ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100:duration=" + d,
            "-ac", "2", "-c:a", "pcm_f32le", voice}) ||
      !run({*ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=sample_rate=44100:amplitude=0.2:duration=" + d,
            "-ac", "2", "-c:a", "pcm_f32le", inst}))
    return 1;

  custom_vo::CustomVoRenderArgs args{voice, inst, {}, static_cast<double>(secs)};
  for (int k = 0; k < 200; ++k) {
    const double at = secs * (k + 0.25) / 200.0, len = secs / 400.0;
    args.envelope.insert(args.envelope.end(), {{at, 1}, {at + 0.01, 0}, {at + len, 0}, {at + len + 0.01, 1}});
  }
  custom_vo::RenderFolder folder = custom_vo::RenderFolder::open_or_create(dir + "/velmaris-custom-vo");

  double best_render = 1e300, best_decode = 1e300;
  const std::atomic<bool> never_cancelled{false};
  for (int r = 0; r < rounds; ++r) {
    const std::string name = "render-" + std::to_string(r) + ".wav";
    auto t = Clock::now();
    custom_vo::render_blocking(*ffmpeg, args, folder.fd(), name, [](uint64_t) {}, never_cancelled);
    best_render = std::min(best_render, seconds_since(t));
    ::unlinkat(folder.fd(), name.c_str(), 0);

    t = Clock::now();
    for (const std::string& stem : {voice, inst}) {
      if (!run(ffmpeg_argv(*ffmpeg, custom_vo::decoder_args(stem, secs)))) return 1;
    }
    best_decode = std::min(best_decode, seconds_since(t));
  }
  std::filesystem::remove_all(dir);
  const double ratio = best_render / best_decode;
  std::printf("custom voice-over render, %d s stereo pair, 800 envelope points: %.2f s\n", secs, best_render);
  std::printf("baseline: ffmpeg decoding both stems (render's decoder arguments): %.2f s\n", best_decode);
  std::printf("ratio: %.2fx (goal: under 1.5x) %s\n", ratio, ratio < 1.5 ? "PASS" : "FAIL");
  return ratio < 1.5 ? 0 : 1;
}
