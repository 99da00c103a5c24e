// A playback remux job against the plain FFmpeg stream copy into HLS, in one run: a 2-minute
// 1080p H.264 + AAC Matroska file remuxed through `proxy_start_remux` (timed from the request to
// "proxy:complete": FFmpeg, supervision and the cache record; the app is already up), once after
// the page's playback resolution as the interface runs it, once on a file new to the app (the job
// probes it itself), beside
//   - the job's own FFmpeg arguments run straight, and
//   - `ffmpeg -i source -c copy -f hls` with the same segment length.
// Goal: job / plain copy at most 1.1. VELMARIS_BENCH_REMUX_HLS_SECS changes the source's length.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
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
#include "velmaris/base/child_process.hpp"
#include "velmaris/host/commands.hpp"

namespace {

using namespace vm;
using namespace vm::proxy;
using bench::Clock;

constexpr int kRounds = 5;  // the best of five, each way, interleaved, so a busy moment of the machine counts less

using bench::env_int;
using bench::seconds_since;
using bench::run_ffmpeg;
using bench::call;

void fresh_dir(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  std::filesystem::create_directories(path, ec);
}

class Waiter {
 public:
  void add(const host::Event& e) {
    std::lock_guard l(m_);
    if (e.name == "proxy:complete" || e.name == "proxy:error") {
      end_ = e.name;
      at_ = Clock::now();
      cv_.notify_all();
    }
  }
  void reset() {
    std::lock_guard l(m_);
    end_.clear();
  }
  // The end's name and time, or nothing after `timeout`.
  std::optional<std::pair<std::string, Clock::time_point>> wait(std::chrono::seconds timeout) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, timeout, [&] { return !end_.empty(); })) return std::nullopt;
    return std::make_pair(end_, at_);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::string end_;
  Clock::time_point at_;
};

}  // namespace

int main() {
  const auto ffmpeg_path = find_on_path("ffmpeg"), ffprobe_path = find_on_path("ffprobe");
  if (!ffmpeg_path || !ffprobe_path) {
    std::fprintf(stderr, "ffmpeg/ffprobe not on PATH\n");
    return 1;
  }
  const std::string ffmpeg = *ffmpeg_path;
  char tmpl[] = "/tmp/velmaris-bench-remux-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;

  const int secs = env_int("VELMARIS_BENCH_REMUX_HLS_SECS", 120);
  const std::string mkv = dir + "/film-1080p.mkv";
  std::printf("generating a %d-s 1080p H.264 + AAC Matroska source...\n", secs);
  if (!run_ffmpeg(ffmpeg, {"-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=" + std::to_string(secs), "-f",
                    "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(secs), "-c:v", "libx264", "-preset",
                    "ultrafast", "-g", "50", "-c:a", "aac", "-shortest", mkv}))
    return 1;

  host::AppContext app(2, 2);
  auto cache = bench::set_up_proxies(app, ffmpeg, *ffprobe_path, dir + "/proxy");
  Waiter waiter;
  const int sink = app.events().add_sink([&](const host::Event& e) { waiter.add(e); });

  const VideoInfo info = probe_video_info(mkv, *ffprobe_path);
  RemuxOptions r;
  r.source = mkv;
  r.master_playlist = dir + "/direct/master.m3u8";
  r.audio_tracks = info.audio_tracks;
  r.video_codec = info.video_codec;
  const std::vector<std::string> plain = {"-y", "-i", mkv, "-c", "copy", "-f", "hls", "-hls_time", "6",
                                          "-hls_playlist_type", "event", "out.m3u8"};

  double same_args = 1e9, plain_copy = 1e9, job = 1e9, cold_job = 1e9;
  int status = 0;
  for (int round = 0; round < kRounds && status == 0; ++round) {
    fresh_dir(dir + "/direct");
    auto t0 = Clock::now();
    if (!run_ffmpeg(ffmpeg, build_remux_args(r), dir + "/direct")) return 1;
    same_args = std::min(same_args, seconds_since(t0));

    fresh_dir(dir + "/plain");
    t0 = Clock::now();
    if (!run_ffmpeg(ffmpeg, plain, dir + "/plain")) return 1;
    plain_copy = std::min(plain_copy, seconds_since(t0));

    // As the interface opens the video: the playback resolution, then the remux job (timed).
    // Cold: the file is new to the app (touched), so the job probes it itself.
    for (bool resolved : {false, true}) {
      cache->purge_all();
      waiter.reset();
      if (resolved) {
        call(app, "proxy_resolve_video_for_playback", {{"sourcePath", mkv}});
      } else {
        std::error_code ec;
        std::filesystem::last_write_time(mkv, std::filesystem::file_time_type::clock::now(), ec);
      }
      t0 = Clock::now();
      const host::Answer answer = call(app, "proxy_start_remux", {{"args", {{"sourcePath", mkv}, {"projectId", "bench"}}}});
      const auto end = answer.ok ? waiter.wait(std::chrono::seconds(600)) : std::nullopt;
      if (!end || end->first != "proxy:complete") {
        std::fprintf(stderr, "remux job failed: %s\n", answer.value.dump().c_str());
        status = 1;
        break;
      }
      double& best = resolved ? job : cold_job;
      best = std::min(best, std::chrono::duration<double>(end->second - t0).count());
    }
  }
  if (status == 0) {
    std::printf("remux %d s 1080p H.264 + AAC MKV -> HLS (best of %d): ffmpeg -c copy -f hls %.3f s; the job's own "
                "FFmpeg arguments %.3f s (ratio %.3f)\n",
                secs, kRounds, plain_copy, same_args, same_args / plain_copy);
    std::printf("  job after the page's playback resolution %.3f s: ratio %.3f to the plain copy (goal <= 1.1)\n", job,
                job / plain_copy);
    std::printf("  job on a file new to the app (its own probe) %.3f s: ratio %.3f\n", cold_job, cold_job / plain_copy);
  }
  app.states().try_get<ProxyState>()->shutdown();
  app.runtime().join();
  app.events().remove_sink(sink);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
