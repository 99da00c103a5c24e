// Proxy jobs against the same FFmpeg work run directly, in one run:
//   - a 60-s 1080p HEVC source transcoded to the 720p proxy through `proxy_start_generation`
//     (wall time to "proxy:complete", MP4 copy included) beside the same transcode arguments and
//     the same MP4 copy run straight, alternated over rounds (goal: overhead under 3 %), and the
//     time to "proxy:livePlayable";
//   - a 1-hour H.264 + AAC file remuxed (a stream copy) through `proxy_start_remux` beside the
//     same FFmpeg stream copy run straight.
// VELMARIS_BENCH_TRANSCODE_SECS and VELMARIS_BENCH_REMUX_SECS change the two sources' lengths,
// VELMARIS_BENCH_TRANSCODE_ROUNDS the transcode's rounds (3).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/commands.hpp"
#include "media/proxy/jobs.hpp"
#include "media/proxy/probe.hpp"
#include "media/proxy/remux.hpp"
#include "media/proxy/transcode.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/host/commands.hpp"

namespace {

using namespace vm;
using namespace vm::proxy;
using bench::Clock;

using bench::env_int;
using bench::seconds_since;
using bench::run_ffmpeg;

// Collects every event handed to add, with its arrival time, so that main can wait for a job's end
// and then look up when each step was announced. The time is taken in add, on the thread that
// delivers the event, so main's own wake-up delay stays out of the figures.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Clock::time_point>> seen;
  void add(const host::Event& e) {
    std::lock_guard l(m);
    seen.emplace_back(e.name, Clock::now());
    cv.notify_all();
  }
  // Gives the first arrival under that name, so a repeated event keeps its earliest time. It takes
  // m itself and must not be called with m held.
  std::optional<Clock::time_point> when(const std::string& name) {
    std::lock_guard l(m);
    for (auto& [n, t] : seen)
      if (n == name) return t;
    return std::nullopt;
  }
  // Ends on an error as well as on completion, so a failed job does not sit out the timeout; true
  // therefore does not mean success, and the caller still has to look up "proxy:complete". The
  // predicate searches the recorded events, so an end that came before the wait began is found
  // too.
  bool wait_end(std::chrono::seconds timeout) {
    std::unique_lock l(m);
    return cv.wait_for(l, timeout, [&] {
      for (auto& [n, t] : seen)
        if (n == "proxy:complete" || n == "proxy:error") return true;
      return false;
    });
  }
};

}  // namespace

int main() {
  const auto ffmpeg_path = find_on_path("ffmpeg"), ffprobe_path = find_on_path("ffprobe");
  if (!ffmpeg_path || !ffprobe_path) {
    std::fprintf(stderr, "ffmpeg/ffprobe not on PATH\n");
    return 1;
  }
  const std::string ffmpeg = *ffmpeg_path;
  // A writable array, since mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/velmaris-bench-jobs-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  int status = 0;

  host::AppContext app(2, 2);
  bench::set_up_proxies(app, ffmpeg, *ffprobe_path, dir + "/proxy");

  // --- Transcode ------------------------------------------------------------------------------
  const int tsecs = env_int("VELMARIS_BENCH_TRANSCODE_SECS", 60);
  const std::string hevc = dir + "/source-1080p.mkv";
  std::printf("generating a %d-s 1080p HEVC source...\n", tsecs);
  if (!run_ffmpeg(ffmpeg, {"-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=" + std::to_string(tsecs), "-f",
                    "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(tsecs), "-c:v", "libx265", "-preset",
                    "ultrafast", "-x265-params", "log-level=none", "-c:a", "aac", "-shortest", hevc}))
    return 1;

  // Probed before any clock starts, so the direct figure holds no probing time.
  const VideoInfo info = probe_video_info(hevc, *ffprobe_path);
  TranscodeOptions o;
  o.input = hevc;
  o.master_playlist = dir + "/direct/master.m3u8";
  o.audio_tracks = info.audio_tracks;
  // The height and the crf must match maxHeight and crf in the request below, or the ratio would
  // compare two different encodes.
  o.max_height = 720;
  o.crf = 25;
  // The direct run and the job alternate, so that both meet the same moments of a shared
  // machine; the figure is the median of the rounds' ratios.
  const int rounds = std::max(1, env_int("VELMARIS_BENCH_TRANSCODE_ROUNDS", 3));
  std::vector<double> directs, jobs, ratios, lives;
  for (int round = 0; round < rounds; ++round) {
    std::error_code ec;
    std::filesystem::remove_all(dir + "/direct", ec);
    std::filesystem::create_directories(dir + "/direct");
    auto t0 = Clock::now();
    // The copy reads the playlist that the transcode has just written, so the order is fixed and
    // both count towards the direct time.
    if (!run_ffmpeg(ffmpeg, build_transcode_args(o), dir + "/direct") ||
        !run_ffmpeg(ffmpeg, {"-y", "-i", o.master_playlist, "-c", "copy", "-movflags", "+faststart", "-map", "0",
                      dir + "/direct/proxy.mp4"}))
      return 1;
    const double direct = seconds_since(t0);

    // A new one each round: events are never cleared, so the previous round's "proxy:complete"
    // would end this wait at once.
    Waiter waiter;
    const int sink = app.events().add_sink([&](const host::Event& e) { waiter.add(e); });
    t0 = Clock::now();
    host::Answer answer = bench::call(app, "proxy_start_generation",
                                      {{"args", {{"sourcePath", hevc}, {"projectId", "bench"}, {"maxHeight", 720u}, {"crf", 25u}}}});
    // The answer is checked first, so a refused request does not wait for an end that may never
    // come.
    if (!answer.ok || !waiter.wait_end(std::chrono::hours(1)) || !waiter.when("proxy:complete")) {
      std::fprintf(stderr, "transcode job failed: %s\n", answer.value.dump().c_str());
      return 1;
    }
    // The sink refers to this round's waiter, so it has to go before the waiter leaves scope.
    app.events().remove_sink(sink);
    const double job = std::chrono::duration<double>(*waiter.when("proxy:complete") - t0).count();
    directs.push_back(direct);
    jobs.push_back(job);
    ratios.push_back(job / direct);
    // Rounds without the event add nothing, so this list can be shorter than the others, or empty.
    if (auto live = waiter.when("proxy:livePlayable")) lives.push_back(std::chrono::duration<double>(*live - t0).count());
  }
  // Takes a copy, so the caller's order survives the sort. An even count gives the upper middle
  // value: of four, the third smallest.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  // Not the quotient of the two printed medians: direct times of 10, 20 and 12 s with jobs of 11,
  // 20.4 and 14.4 s give ratios of 1.10, 1.02 and 1.20, so 1.10 is printed with 10 % overhead,
  // while the medians' quotient is 14.4 / 12 = 1.20.
  const double ratio = median(ratios);
  std::printf("transcode %d s 1080p HEVC -> 720p (median of %d alternated rounds): job %.2f s, direct FFmpeg %.2f s, "
              "ratio %.3f (spread %.3f-%.3f; overhead %.1f %%, goal < 3 %%)\n",
              tsecs, rounds, median(jobs), median(directs), ratio, *lo, *hi, (ratio - 1) * 100);
  if (!lives.empty())
    std::printf("time to proxy:livePlayable: %.2f s (%.0f %% of the job)\n", median(lives), 100 * median(lives) / median(jobs));
  else
    std::printf("time to proxy:livePlayable: not announced\n");
  app.states().try_get<ProxyState>()->shutdown();

  // --- Remux ----------------------------------------------------------------------------------
  const int rsecs = env_int("VELMARIS_BENCH_REMUX_SECS", 3600);
  const std::string mkv = dir + "/long.mkv";
  std::printf("generating a %d-s H.264 + AAC source...\n", rsecs);
  // At 25 frames a second, -g 150 puts keyframes at most 6 s apart; a stream copy can only cut
  // segments at keyframes.
  if (!run_ffmpeg(ffmpeg, {"-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=" + std::to_string(rsecs), "-f",
                    "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(rsecs), "-c:v", "libx264", "-preset",
                    "ultrafast", "-g", "150", "-c:a", "aac", "-shortest", mkv}))
    return 1;
  const VideoInfo linfo = probe_video_info(mkv, *ffprobe_path);
  RemuxOptions r;
  r.source = mkv;
  r.master_playlist = dir + "/direct-remux/master.m3u8";
  r.audio_tracks = linfo.audio_tracks;
  r.video_codec = linfo.video_codec;
  std::filesystem::create_directories(dir + "/direct-remux");
  auto t0 = Clock::now();
  if (!run_ffmpeg(ffmpeg, build_remux_args(r), dir + "/direct-remux")) return 1;
  const double rdirect = seconds_since(t0);

  Waiter rwaiter;
  const int rsink = app.events().add_sink([&](const host::Event& e) { rwaiter.add(e); });
  t0 = Clock::now();
  host::Answer answer = bench::call(app, "proxy_start_remux", {{"args", {{"sourcePath", mkv}, {"projectId", "bench"}}}});
  if (!answer.ok || !rwaiter.wait_end(std::chrono::hours(1)) || !rwaiter.when("proxy:complete")) {
    std::fprintf(stderr, "remux job failed: %s\n", answer.value.dump().c_str());
    // Recorded instead of returned, so the shutdown and the removal of the directory below still
    // run.
    status = 1;
  } else {
    const double rjob = std::chrono::duration<double>(*rwaiter.when("proxy:complete") - t0).count();
    std::printf("remux (stream copy) %d s H.264 + AAC: job %.2f s, direct FFmpeg %.2f s, ratio %.3f\n", rsecs, rjob, rdirect,
                rjob / rdirect);
  }
  app.states().try_get<ProxyState>()->shutdown();
  app.runtime().join();
  // rwaiter is declared after app and so destroyed before it; the sink that refers to it must not
  // outlast it.
  app.events().remove_sink(rsink);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
