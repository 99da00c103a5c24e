// A 10-minute 720p HLS download (VELMARIS_BENCH_MINUTES) by download_cloud_media through the relay
// from the loopback cloud media fake, beside FFmpeg reading the same playlists from the fake
// directly with "-headers" (goal: at most 1.05x its time), best of three each; then how soon
// the cancel of a download whose FFmpeg is silent (waiting on a held segment) is answered
// (goal: 200 ms). Scratch files live under TMPDIR.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "audio_bridge/relay_wiring.hpp"
#include "cloud_media.hpp"
#include "cloud/cloud_media/download_commands.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "media/media_server/commands.hpp"
#include "media/media_server/server.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/states.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a looped HLS bundle, serves it from the fake, and wires an app context with the relay,
// the media server and the download commands, so that downloads go through the command table. The
// first half alternates relayed and direct runs over the same playlists. The second half holds one
// segment back, cancels the download from the main thread and times its answer. The steps share
// one argument object, one fake and one app, and a failed step ends the process through fail().
constexpr const char* kToken = "bench-token";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Being noreturn, it lets callers go on to use what they have just checked, as main does with
// *ffmpeg.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_cloud_download: %s\n", what.c_str());
  std::exit(1);
}

// Overwriting (-y) matters because the direct run writes the same direct.mp4 in each round. A
// result with no exit status counts as a failure, just as an unsuccessful one does.
void run_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args) {
  vm::SpawnOptions o;
  o.argv = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  const vm::RunResult r = vm::run_with_timeout(o, std::chrono::minutes(20));
  if (!r.status || !r.status->success()) fail("ffmpeg failed: " + r.err);
}

// Turns the callback style of dispatch into a blocking call. The promise is shared so that the
// callback can be copied and still owns it when the answer comes.
vm::host::Answer call(vm::host::AppContext& app, const std::string& name, vm::Json args) {
  auto p = std::make_shared<std::promise<vm::host::Answer>>();
  auto f = p->get_future();
  vm::host::dispatch(app, name, std::move(args), {}, "main", [p](vm::host::Answer a) { p->set_value(std::move(a)); });
  return f.get();
}

}  // namespace

int main() {
  // At least one minute is needed, since minutes - 1 becomes the loop count below; text that atoi
  // reads as 0 also gives 1.
  const int minutes =
      std::max(1, std::getenv("VELMARIS_BENCH_MINUTES") ? std::atoi(std::getenv("VELMARIS_BENCH_MINUTES")) : 10);
  const auto ffmpeg = vm::find_on_path("ffmpeg");
  if (!ffmpeg) fail("ffmpeg not on PATH");
  std::string tmpl = (fs::temp_directory_path() / "velmaris-bench-download-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
  const fs::path dir = tmpl;
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

  const fs::path bundle = dir / "bundle";
  fs::create_directories(bundle);
  // The share rendition's shape: 720p H.264 near 2.5 Mbit/s (noise keeps the encoder from
  // making the test pattern tiny) in 6-s segments, and an AAC sound. One minute is encoded and
  // looped by stream copy, which keeps the timestamps running.
  const std::string seconds = std::to_string(minutes * 60);
  const std::string minute = (dir / "minute.ts").string();
  // A keyframe every 50 frames at 25 fps is one every 2 s, so the stream copy below, which can cut
  // only at keyframes, can still cut at 6 s.
  run_ffmpeg(*ffmpeg, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=60", "-vf", "noise=alls=12:allf=t",
                       "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "2500k", "-maxrate", "2500k", "-bufsize",
                       "5000k", "-g", "50", "-f", "mpegts", minute});
  // -stream_loop counts the extra passes: 10 minutes need 9 repeats after the first. A list size
  // of 0 keeps every segment in the playlist instead of only the latest ones.
  run_ffmpeg(*ffmpeg, {"-stream_loop", std::to_string(minutes - 1), "-i", minute, "-c", "copy", "-f", "hls",
                       "-hls_time", "6", "-hls_list_size", "0", "-hls_segment_filename",
                       (bundle / "segment_video_%03d.ts").string(), (bundle / "output_video.m3u8").string()});
  run_ffmpeg(*ffmpeg, {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds, "-c:a", "aac", "-f", "hls",
                       "-hls_time", "6", "-hls_list_size", "0", "-hls_segment_filename",
                       (bundle / "segment_emb_0_%03d.ts").string(), (bundle / "output_emb_0.m3u8").string()});

  // The ids p1 and b1 must match the project and bundle in the address built below.
  vm::test::FakeCloudMedia cloud(kToken);
  cloud.put_folder("p1", "b1", bundle.string());
  auto relay = std::make_shared<vm::native_audio_relay::MediaRelay>(cloud.origin());
  vm::host::AppContext app{4, 8};
  auto registry = std::make_shared<vm::FfmpegState>();
  vm::FfmpegPaths paths;
  paths.ffmpeg = *ffmpeg;
  paths.ffprobe = vm::find_on_path("ffprobe").value_or("");
  registry->store(paths);
  app.states().manage(registry);
  // The relay is shared between the state registry and the route handler. Both are registered
  // before the server starts and before the first dispatch.
  app.states().manage(relay);
  app.states().manage(std::make_shared<vm::media_server::MediaRelayRoute>(
      vm::media_server::MediaRelayRoute{vm::native_audio_relay::make_route_handler(relay)}));
  vm::media_server::start_media_server(app);
  vm::manage_cloud_download_state(app.states());
  vm::register_cloud_download_commands(app.commands());

  const std::string base = cloud.origin() + "/api/v1/projects/p1/media/proxy/b1/";
  // The outer "args" is the command's parameter name. call() takes its JSON by value, so this
  // object serves all six downloads unchanged.
  const vm::Json args{{"args",
                       {{"projectId", "p1"}, {"videoUrl", base + "output_video.m3u8"},
                        {"audioUrl", base + "output_emb_0.m3u8"}, {"bearerToken", kToken},
                        {"totalDurationSec", minutes * 60}}}};
  // FFmpeg expects each line of -headers to end in CRLF.
  const std::string header = std::string("Authorization: Bearer ") + kToken + "\r\n";
  std::vector<std::string> direct_args;
  // FFmpeg applies input options only to the next -i, so they are repeated for each playlist.
  // -rw_timeout is in microseconds: 15000000 is 15 s.
  for (const char* name : {"output_video.m3u8", "output_emb_0.m3u8"})
    direct_args.insert(direct_args.end(), {"-rw_timeout", "15000000", "-reconnect", "1", "-reconnect_streamed", "1",
                                           "-reconnect_delay_max", "5", "-headers", header, "-i", base + name});
  // The maps follow the input order above: picture from input 0, sound from input 1.
  direct_args.insert(direct_args.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c", "copy", "-progress", "pipe:2",
                                         "-nostats", (dir / "direct.mp4").string()});

  double relayed = 1e9, direct = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    const vm::host::Answer a = call(app, "download_cloud_media", args);
    if (!a.ok) fail("download_cloud_media: " + a.value.dump());
    relayed = std::min(relayed, seconds_since(t0));
    t0 = Clock::now();
    run_ffmpeg(*ffmpeg, direct_args);
    direct = std::min(direct, seconds_since(t0));
  }
  std::printf("%d-minute 720p HLS download: through the relay %.2f s, FFmpeg with -headers from the fake %.2f s\n", minutes,
              relayed, direct);
  std::printf("relayed / direct = %.2f (goal <= 1.05)\n", relayed / direct);

  // The cancel of a silent run: FFmpeg waits on a segment the fake holds back.
  double worst_ms = 0;
  // Here the slowest of three rounds counts, not the best, since the goal is a bound on the wait.
  for (int round = 0; round < 3; ++round) {
    // A promise can be set only once, so each round makes a new pair: seen tells main that the
    // request has arrived, release lets the fake go on.
    auto seen = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    // The step is copied into the script, and its callback has to be copyable too; a plain future
    // can only be moved.
    std::shared_future<void> released = release->get_future().share();
    vm::test::FakeCloudMedia::Step held;
    // The wait is capped at 30 s, so the fake's handler ends even if release is never set.
    held.before_head = [seen, released] {
      seen->set_value();
      released.wait_for(std::chrono::seconds(30));
    };
    // Segment numbers start at 000, so this is the third one and the download is already under way
    // when it stalls.
    cloud.script("segment_video_002.ts", {held});
    // call() blocks, so the download needs its own thread. Without launch::async the task could be
    // deferred until answer.get(), and the held request would never come.
    auto answer = std::async(std::launch::async, [&] { return call(app, "download_cloud_media", args); });
    if (seen->get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) fail("no held request");
    // The clock starts only once the segment is known to be held, so the download's start-up is
    // left out of the figure.
    const auto t0 = Clock::now();
    call(app, "cancel_cloud_media_download", vm::Json::object());
    const vm::host::Answer a = answer.get();
    worst_ms = std::max(worst_ms, seconds_since(t0) * 1000);
    // Set only after the answer is timed: an earlier release would let data flow and FFmpeg would
    // no longer be silent.
    release->set_value();
    // A cancelled download is expected to answer as a success with a null value, not as an error.
    if (!a.ok || !a.value.is_null()) fail("a cancelled download answered " + a.value.dump());
  }
  std::printf("cancel of a silent download answered within %.0f ms (goal <= 200 ms)\n", worst_ms);

  std::error_code ec;
  fs::remove_all(dir, ec);
  // The goals are only printed; the exit status tells that the runs completed, not that they were
  // met.
  return 0;
}
