// Decoder throughput beside `ffmpeg` writing the same PCM to /dev/null, and the time from a
// window's first poll (open or seek) to its first prepared render, on sine fixtures made here.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "velmaris/audio/decode.hpp"
#include "velmaris/audio/streaming.hpp"
#include "velmaris/base/child_process.hpp"

namespace {

using namespace vm::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string ffmpeg() {
  if (const char* p = std::getenv("VELMARIS_TEST_FFMPEG")) return p;
  auto found = vm::find_on_path("ffmpeg");
  return found ? *found : "ffmpeg";
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool run(const std::vector<std::string>& argv) {
  vm::SpawnOptions o;
  o.argv = argv;
  auto r = vm::run_with_timeout(o, 120s);
  return r.status && r.status->success();
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "velmaris-bench-decoder";
  fs::create_directories(dir);
  const fs::path file = dir / "sine-60s-44100.wav";
  if (!fs::exists(file) &&
      !run({ffmpeg(), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100:duration=60", "-ac", "2", file.string()})) {
    std::fprintf(stderr, "cannot make the fixture\n");
    return 1;
  }

  // Baseline: FFmpeg alone, the same conversion to f32le stereo at 48 kHz, into /dev/null.
  auto t0 = Clock::now();
  run({ffmpeg(), "-nostdin", "-loglevel", "error", "-threads", "1", "-i", file.string(), "-af", "aresample=48000",
       "-ac", "2", "-f", "f32le", "-y", "/dev/null"});
  const double baseline = seconds_since(t0);

  DecodeRequest r;
  r.rate = 48000;
  r.media_rate = 44100;
  t0 = Clock::now();
  auto d = Decoder::spawn_input(process_command(ffmpeg()), MediaInput::local(file), r);
  if (!d) return 1;
  std::atomic<bool> cancel{false};
  uint64_t frames = 0;
  for (;;) {
    auto step = (*d)->poll_block(cancel, 50ms);
    if (!step || step->kind == DecodeStep::Kind::Finished) break;
    if (step->kind == DecodeStep::Kind::Block) frames += step->block.length();
  }
  const double ours = seconds_since(t0);
  std::printf("decoder: 60 s of PCM in %.3f s (%.0fx real time); ffmpeg to /dev/null %.3f s; ratio %.2f\n", ours,
              static_cast<double>(frames) / 48000 / ours, baseline, ours / baseline);

  // Time to the first prepared render of a window, as a session opening or seeking polls it.
  for (double at : {0.0, 30.0}) {
    MixPlan plan;
    plan.end = 60 * 48000;
    plan.rate = 48000;
    MixSource m;
    m.length = plan.end;
    plan.sources.push_back(m);
    LocalSource s;
    s.input = MediaInput::local(file);
    s.media_rate = 44100;
    auto w = WindowDecoder::create(plan, {s}, 16384, 1.0);
    if (!w) return 1;
    const uint64_t from = static_cast<uint64_t>(at * 48000);
    const uint64_t horizon = static_cast<uint64_t>(0.3 * 48000) + 256;  // prime and one period
    t0 = Clock::now();
    for (;;) {
      auto p = w->poll(from, horizon, 1ms, cancel, ffmpeg());
      if (!p) return 1;
      if (*p) break;
    }
    std::printf("first render %s %.0f s: %.1f ms\n", at == 0 ? "at open," : "after a seek to", at,
                1000 * seconds_since(t0));
  }
  return 0;
}
