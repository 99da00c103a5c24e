// Waveforms, thumbnails and shot detection, each beside the plain work it wraps, measured in the
// same run on media generated here:
//   - peak extraction of a 10-minute AAC film beside FFmpeg decoding it to the same PCM (the two
//     alternated, best of five each: FFmpeg's decode is nearly all of either, so a busy spell of
//     the machine during one of them alone would decide the ratio);
//   - a cold thumbnail (probe and automatic pick) beside one frame grab with the same arguments;
//   - 8 tiles of a 2-hour waveform cache beside a plain read of the file;
//   - shot detection beside the bare select/showinfo run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/waveform/waveform_peaks.hpp"
#include "media/shot_detection/shot_detection.hpp"
#include "storage/project/fs_util.hpp"
#include "media/thumbnails/thumbnail.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/host/commands.hpp"
#include "media/waveform/waveform_cache.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string g_ffmpeg, g_ffprobe;

// Runs FFmpeg to its end, for at most five minutes, to generate test media; -y overwrites an
// existing output instead of asking. A run that ends without a status counts as failed, and the
// benchmark that asked for the media then returns without a report.
bool run(const std::vector<std::string>& args, bool quiet = true) {
  vm::SpawnOptions o;
  o.argv = {g_ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.capture_stdout = !quiet;
  const vm::RunResult r = vm::run_with_timeout(o, std::chrono::minutes(5));
  if (!r.status || !r.status->success()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
    return false;
  }
  return true;
}

// Best of three.
template <class F>
double best(F f) {
  // Starts far above any real run, so the first round always replaces it.
  double b = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t = Clock::now();
    // The clock stops when f returns, so f has to wait for any work it starts on other threads,
    // and set-up that should not count belongs outside it.
    f();
    b = std::min(b, since(t));
  }
  return b;
}

// The ratio is our time over the baseline's: 3.3 s against 3.0 s prints 1.10, or 10 % slower. The
// goal is only printed beside it, not enforced.
void report(const char* what, double ours, double base, double goal) {
  std::printf("%-44s %8.3f s  baseline %8.3f s  ratio %.2f (goal <= %.1f)\n", what, ours, base, ours / base, goal);
}

void bench_extraction(const std::string& dir) {
  const std::string film = dir + "/film.m4a";
  if (!run({"-f", "lavfi", "-i", "sine=frequency=220:duration=600:sample_rate=48000", "-c:a", "aac", "-b:a", "96k", film})) return;
  auto ours_run = [&] {
    // The callbacks hold the promise by shared pointer, so it outlives this lambda if one of them
    // is still returning when the wait ends. Completion and error both fulfil it, so a failed
    // extraction ends the wait too; a promise takes one value, so only one of the two may be
    // called, once.
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    vm::waveform::WaveformCallbacks cb;
    cb.on_tile = [](uint32_t, std::string) {};
    cb.on_complete = [done] { done->set_value(); };
    cb.on_error = [done](std::string m) {
      std::fprintf(stderr, "%s\n", m.c_str());
      done->set_value();
    };
    vm::waveform::WaveformRequest r{g_ffmpeg, film, std::nullopt, 30, 500};
    vm::waveform::WaveformJob job = vm::waveform::start_waveform_extraction(r, cb);
    f.wait();
  };
  auto base_run = [&] {
    vm::ChildProcess c = vm::spawn_ffmpeg(g_ffmpeg, {"-i", film, "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-acodec", "pcm_s16le", "-"},
                                          {true, false, std::nullopt});
    std::vector<char> buf(1 << 16);
    // The pipe has to be emptied before the wait: FFmpeg blocks once it is full and would never
    // exit. Ten minutes of mono 16-bit sound at 8000 Hz is 600 x 8000 x 2 = 9.6 MB, far more than
    // a pipe holds.
    while (::read(c.stdout_fd(), buf.data(), buf.size()) > 0) {
    }
    c.wait();
  };
  // Alternated, best of five each, so a busy spell of the machine falls on both alike.
  double ours = 1e9, base = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t = Clock::now();
    ours_run();
    ours = std::min(ours, since(t));
    t = Clock::now();
    base_run();
    base = std::min(base, since(t));
  }
  report("extraction, 10-minute AAC", ours, base, 1.2);
}

void bench_thumbnail(const std::string& dir) {
  const std::string video = dir + "/clip.mp4";
  if (!run({"-f", "lavfi", "-i", "testsrc2=duration=120:size=1280x720:rate=25", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", video})) return;
  vm::host::AppContext app{2, 2};
  vm::register_thumbnail_commands(app.commands());
  auto state = std::make_shared<vm::FfmpegState>();
  vm::FfmpegPaths p;
  p.ffmpeg = g_ffmpeg;
  p.ffprobe = g_ffprobe;
  p.has_zscale = true;
  state->store(p);
  app.states().manage(state);
  // Gives each round a new project id (bench0, bench1, bench2). With a fixed id, later rounds
  // could be answered with the first one's thumbnail, and the best of three would then time a
  // lookup.
  int n = 0;
  const double ours = best([&] {
    std::promise<void> done;
    vm::host::dispatch(app, "get_or_generate_thumbnail", {{"projectId", "bench" + std::to_string(n++)}, {"videoPath", video}}, {},
                       "main", [&](vm::host::Answer a) {
                         // An error is printed but still fulfils the promise below, so the wait
                         // ends either way.
                         if (!a.ok) std::fprintf(stderr, "%s\n", a.value.dump().c_str());
                         done.set_value();
                       });
    done.get_future().wait();
  });
  const std::string out = dir + "/grab.jpg";
  const double base = best([&] {
    vm::thumbnails::run_ffmpeg_capture(g_ffmpeg, vm::thumbnails::single_frame_args(
                                                     video, out, 12, vm::thumbnails::thumbnail_graph(false, "", true, true)));
  });
  report("cold thumbnail, 120 s 720p", ours, base, 1.5);
}

void bench_cache(const std::string& dir) {
  vm::waveform::WaveformCachePayload p;
  p.source_path = "/films/two-hours.mp4";
  p.tile_duration = 30;
  p.peaks_per_sec = 500;
  // One tile is 30 s at 500 peaks per second, so 15000 values, here a ramp from 0 to 0.99. The
  // same encoded tile is repeated 240 times: 240 x 30 s = 7200 s, the two hours.
  std::vector<float> peaks(15000);
  for (size_t i = 0; i < peaks.size(); ++i) peaks[i] = static_cast<float>(i % 100) / 100.0f;
  const std::string tile = vm::waveform::encode_peaks_b64(peaks);
  p.tiles.assign(240, tile);
  const std::string path = dir + "/cache.waveform";
  {
    const std::string bytes = vm::waveform::serialize_payload(p);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // Eight tiles in a row from the middle of the film. The indices must stay below 240, since the
  // loop below dereferences every result.
  const std::vector<uint32_t> wanted{100, 101, 102, 103, 104, 105, 106, 107};
  // Collects the sizes and is tested at the end, so the compiler cannot drop the reads as unused.
  size_t sink = 0;
  const double ours = best([&] {
    // Both sides read the whole file anew in each of the 20 passes, so the gap between them is the
    // cost of finding and taking out the tiles.
    for (int i = 0; i < 20; ++i)
      for (auto& t : vm::waveform::get_tiles_from_bytes(vm::storage::read_whole_file(path), wanted)) sink += t->size();
  });
  const double base = best([&] {
    for (int i = 0; i < 20; ++i) sink += vm::storage::read_whole_file(path).size();
  });
  report("8 tiles of a 2-hour cache (x20)", ours, base, 1.5);
  if (sink == 0) std::printf("?\n");
}

void bench_detection(const std::string& dir) {
  const std::string video = dir + "/scenes.mp4";
  if (!run({"-f", "lavfi", "-i", "testsrc2=duration=60:size=640x360:rate=25", "-c:v", "libx264", "-preset", "ultrafast", video})) return;
  vm::shot_detection::ShotJob job;
  job.ffmpeg = g_ffmpeg;
  job.input_args = vm::shot_detection::build_input_args(video, false);
  // Must match the duration given to testsrc2 above.
  job.duration_seconds = 60;
  // Stays false throughout, so each detection runs to its end.
  std::atomic<bool> cancel{false};
  const double ours = best([&] { vm::shot_detection::run_detection(job, cancel, [](const auto&) {}); });
  const double base = best([&] {
    vm::SpawnOptions o;
    // Spelled out instead of going through run(), whose -loglevel error would silence showinfo: it
    // logs at info level, on standard error. The null output discards the frames that select lets
    // through.
    o.argv = {g_ffmpeg, "-nostdin", "-hide_banner", "-nostats", "-i", video, "-vf", "select='gt(scene,0.300)',showinfo", "-an", "-f", "null", "-"};
    o.capture_stdout = false;
    vm::run_with_timeout(o, std::chrono::minutes(5));
  });
  report("shot detection, 60 s 360p", ours, base, 1.1);
}

}  // namespace

int main() {
  g_ffmpeg = vm::find_on_path("ffmpeg").value_or("");
  g_ffprobe = vm::find_on_path("ffprobe").value_or("");
  if (g_ffmpeg.empty() || g_ffprobe.empty()) {
    std::fprintf(stderr, "ffmpeg/ffprobe not on PATH\n");
    return 1;
  }
  char tmpl[] = "/tmp/velmaris-bench-waveforms-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  // Set before the first benchmark, so that code following this variable starts from an empty
  // cache in the scratch folder and leaves the user's own alone.
  setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  bench_extraction(dir);
  bench_thumbnail(dir);
  bench_cache(dir);
  bench_detection(dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
