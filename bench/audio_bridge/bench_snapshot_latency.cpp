// The player's snapshot latency (p99) while a 256-file registration probes its media, beside the
// same snapshots of an idle player in the same run: the registration must not hold the player
// slot while FFprobe runs. The session plays into an output that never renders.
// A second baseline takes the machine's part out: between the snapshots of the registration, the
// same three hand-offs with no command (the caller to a worker, the worker to the blocking pool,
// the answer back). On a virtual machine, six busy probes can slow every thread's wake-up by
// milliseconds; that figure shows how much of the snapshot's wait is the hand-offs' own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engines/ffmpeg/setup.hpp"
#include "audio_bridge/state.hpp"
#include "audio_bridge/player_commands.hpp"
#include "audio_bridge/project_commands.hpp"
#include "velmaris/audio/latency.hpp"
#include "velmaris/audio/worker.hpp"
#include "velmaris/base/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vm;
using Clock = std::chrono::steady_clock;

// Times snapshot commands sent through the host's dispatcher, first with the player idle and then
// while another thread registers 256 files, and compares the 99th percentiles. NullController and
// SilentOutput take the place of the audio hardware, so no device affects the times. main puts the
// audio state, the FFmpeg paths and the commands into the app context, opens a project, and passes
// the id it gets back to the later commands. During the registration each snapshot is followed by
// a bare hand-off, so both samples meet the same load.
class NullController final : public audio::ControllerApi {
 public:
  audio::Result<std::vector<audio::OutputDevice>> enumerate(audio::AudioHost) override {
    return std::vector<audio::OutputDevice>{};
  }
  audio::Result<audio::OutputCapabilities> capabilities(const audio::OutputSelection&) override {
    return audio::OutputCapabilities{};
  }
  audio::Result<audio::AudioState> configure(const audio::OutputSelection&, uint64_t) override { return snapshot(); }
  audio::AudioState snapshot() override { return {}; }
  audio::Status test_output() override { return {}; }
  audio::Status completion_sound(const audio::OutputSelection&, audio::Instant) override { return {}; }
  audio::Status close(uint64_t) override { return {}; }
  audio::Status set_recording(bool) override { return {}; }
  audio::Status set_playback_active(bool) override { return {}; }
  void set_project_playback(bool) override {}
};

// Holds a format and a telemetry object and has no thread, so nothing pulls audio from the
// session.
class SilentOutput final : public audio::ActiveOutput {
 public:
  explicit SilentOutput(audio::EffectiveOutput e) : e_(std::move(e)) {}
  const audio::EffectiveOutput& effective() const override { return e_; }
  std::shared_ptr<audio::Telemetry> telemetry() const override { return tm_; }

 private:
  audio::EffectiveOutput e_;
  std::shared_ptr<audio::Telemetry> tm_ = std::make_shared<audio::Telemetry>();
};

// Turns the asynchronous dispatch into a blocking call: the reply fulfils the promise and the
// caller waits on its future. A time taken around it therefore covers the whole round trip,
// including this thread's wake-up.
host::Answer call(host::AppContext& app, const std::string& name, Json args) {
  std::promise<host::Answer> p;
  auto f = p.get_future();
  host::dispatch(app, name, std::move(args), {}, host::CallOrigin{"main", true},
                 [&p](host::Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

// Takes a copy, so sorting leaves the caller's samples in order. With 500 samples it picks index
// 495, which leaves four larger ones; with 100 or fewer it picks the largest. An empty list gives
// 0, which the ratios in main test for.
double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

}  // namespace

int main() {
  host::AppContext app{4, 8};
  auto state = std::make_shared<native_audio::NativeAudioState>([] {
    return audio::AudioEngine::start_with(
        [](std::shared_ptr<std::atomic<uint64_t>>) { return std::make_unique<NullController>(); });
  });
  // Set before any command is dispatched, so the project opened below finds this driver in place.
  state->session_driver = [] {
    audio::SessionDriver d;
    d.capabilities = [](const audio::OutputSelection&) -> audio::Result<audio::OutputCapabilities> {
      return audio::OutputCapabilities{{}, 48000, 2, false};
    };
    // The callback is taken but not kept, so it is destroyed when the call returns and is never
    // asked to render.
    d.open_playback = [](const audio::OutputSelection& s, std::unique_ptr<audio::PlaybackCallback>)
        -> audio::Result<std::unique_ptr<audio::ActiveOutput>> {
      audio::EffectiveOutput e;
      e.requested = s;
      e.sample_rate = 48000;
      e.channels = 2;
      return std::unique_ptr<audio::ActiveOutput>(new SilentOutput(e));
    };
    return d;
  };
  app.states().manage(state);
  const std::string ffmpeg = find_on_path("ffmpeg").value_or("ffmpeg");
  const std::string ffprobe = find_on_path("ffprobe").value_or("ffprobe");
  auto ff = std::make_shared<FfmpegState>();
  ff->store(FfmpegPaths{ffmpeg, ffprobe, "7.1", FfmpegSource::System, false});
  app.states().manage(ff);
  native_audio_playback::register_player_commands(app.commands());
  native_audio_playback::register_project_commands(app.commands());

  const fs::path dir = fs::temp_directory_path() / ("velmaris-bench-snapshot-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  SpawnOptions o;
  o.argv = {ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=r=48000", "-t", "0.2",
            (dir / "t0.wav").string()};
  if (!run_with_timeout(o, std::chrono::seconds(30)).status->success()) return 1;
  std::vector<std::string> paths;
  // t0.wav is the original, so it is listed but not copied onto itself.
  for (int i = 0; i < 256; ++i) {
    const fs::path p = dir / ("t" + std::to_string(i) + ".wav");
    if (i) fs::copy_file(dir / "t0.wav", p, fs::copy_options::overwrite_existing);
    paths.push_back(p.string());
  }

  const Json selection = {{"host", "alsa"}, {"channels", {0, 1}}, {"buffer", {{"kind", "default"}}}};
  auto opened =
      call(app, "audio_project_open", Json{{"projectId", "b"}, {"duration", 60.0}, {"fps", 25.0}, {"selection", selection}});
  if (!opened.ok) {
    std::fprintf(stderr, "open: %s\n", opened.value.dump().c_str());
    return 1;
  }
  const std::string id = opened.value["id"];
  // Gives the wall time in milliseconds of one snapshot command, from building its arguments to
  // receiving the answer.
  auto snapshot_ms = [&] {
    const auto t = Clock::now();
    call(app, "audio_playback_snapshot", Json{{"id", id}});
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  auto bare_ms = [&] {
    const auto t = Clock::now();
    // Shared with the pool's task, which may still be leaving set_value when the wait ends.
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    // The outer task runs on a worker and passes the inner one to the blocking pool; only the
    // inner one fulfils the promise, so the wait spans both hand-offs and the way back.
    app.runtime().spawn([&app, done] { (void)app.runtime().run_blocking([done] { done->set_value(); }); });
    f.get();
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  std::vector<double> idle, busy, bare_busy;
  // The idle samples must all be taken before the registration starts, or its probes would slow
  // the baseline too.
  for (int i = 0; i < 500; ++i) idle.push_back(snapshot_ms());
  // The async policy is needed: a deferred task would start only at get(), wait_for would never
  // report ready, and the loop below would not end.
  auto registration = std::async(std::launch::async, [&] {
    return call(app, "audio_project_register", Json{{"id", id}, {"paths", paths}});
  });
  // A zero wait only asks whether the registration is done, so snapshots follow one another
  // without pauses. The number of polls depends on how long the probes take, and is printed for
  // that reason.
  while (registration.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    busy.push_back(snapshot_ms());
    bare_busy.push_back(bare_ms());
  }
  // Samples taken beside a failed registration would not show the load of 256 probes, so no
  // figures are printed.
  if (auto r = registration.get(); !r.ok) {
    std::fprintf(stderr, "register: %s\n", r.value.dump().c_str());
    return 1;
  }
  call(app, "audio_playback_close", Json{{"id", id}});
  std::printf("snapshot p99: %.3f ms during a 256-file registration (%zu polls), %.3f ms idle (%zu polls)\n",
              p99(busy), busy.size(), p99(idle), idle.size());
  // With an idle p99 of 0.4 ms, the goal allows up to 0.8 ms during the registration.
  std::printf("during / idle = %.2f (goal <= 2)\n", p99(idle) > 0 ? p99(busy) / p99(idle) : 0.0);
  std::printf("bare hand-offs during the registration: p99 %.3f ms; snapshot / bare = %.2f\n", p99(bare_busy),
              p99(bare_busy) > 0 ? p99(busy) / p99(bare_busy) : 0.0);
  fs::remove_all(dir);
  return 0;
}
