// The dub audio mix against plain FFmpeg runs, in one run:
//   - 200 two-second mono float takes over a 600-s base stem, exported through
//     `export_dub_audio` (the pre-mix road), beside the reference road's command (every take an
//     input with its chain) run by `ffmpeg` on the same inputs (goal: at least 20x faster);
//   - 2,000 takes over a 6,000-s silent base, beside `ffmpeg` writing that base alone to the
//     same WAV (goal: under 2x).
// Each pair alternates for VELMARIS_BENCH_DUB_ROUNDS rounds (2) and the best wall time of each
// counts, so a load change on a shared machine hits both alike. VELMARIS_BENCH_DUB_SCALE divides
// every length and count (1 by default) for a quick look.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "export/dub_export/audio_export.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/host/app.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {
void register_dub_export_commands(host::CommandTable&);
void manage_dub_export_state(host::StateRegistry&);
}  // namespace vm

namespace {

using Clock = std::chrono::steady_clock;
using namespace vm;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool run_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args) {
  SpawnOptions o;
  o.argv = ffmpeg_argv(ffmpeg, args);
  o.capture_stdout = false;
  o.raise_open_file_limit = true;
  const RunResult r = run_with_timeout(o, std::chrono::hours(3), OutputCaps{0, 64 << 10});
  if (!r.status || !r.status->success()) std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
  return r.status && r.status->success();
}

Json takes_json(const std::string& take, int count, double spacing_sec) {
  Json takes = Json::array();
  for (int i = 0; i < count; ++i)
    takes.push_back(Json{{"filePath", take},
                         {"delayMs", uint64_t(i * spacing_sec * 1000)},
                         {"trimMs", 0},
                         {"durationMs", 0},
                         {"gain", 0.9},
                         {"pan", (i % 3) * 0.5 - 0.5}});
  return takes;
}

struct App {
  host::AppContext app{4, 8};
  App(const FfmpegPaths& paths) {
    app.states().manage(std::make_shared<FfmpegState>());
    app.states().try_get<FfmpegState>()->store(paths);
    manage_dub_export_state(app.states());
    register_dub_export_commands(app.commands());
  }
  // Seconds of one export, or a negative number when it failed.
  double export_audio(const Json& config) {
    auto p = std::make_shared<std::promise<host::Answer>>();
    const auto t = Clock::now();
    host::dispatch(app, "export_dub_audio", Json{{"config", config}}, {}, "main",
                   [p](host::Answer a) { p->set_value(std::move(a)); });
    const host::Answer a = p->get_future().get();
    if (!a.ok) std::fprintf(stderr, "export failed: %s\n", a.value.dump().c_str());
    return a.ok ? seconds_since(t) : -1;
  }
};

}  // namespace

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

// The best seconds of `a` and of `b` over `rounds` alternating runs; negative when one failed.
template <class A, class B>
std::pair<double, double> best_of(int rounds, A a, B b) {
  double best_a = 1e300, best_b = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const double ta = a(), tb = b();
    if (ta < 0 || tb < 0) return {-1, -1};
    best_a = std::min(best_a, ta);
    best_b = std::min(best_b, tb);
  }
  return {best_a, best_b};
}

double timed_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args) {
  const auto t = Clock::now();
  return run_ffmpeg(ffmpeg, args) ? seconds_since(t) : -1;
}

int main() {
  const int scale = env_int("VELMARIS_BENCH_DUB_SCALE", 1);
  const int rounds = env_int("VELMARIS_BENCH_DUB_ROUNDS", 2);
  FfmpegPaths paths;
  paths.ffmpeg = find_on_path("ffmpeg").value_or("");
  paths.ffprobe = find_on_path("ffprobe").value_or("");
  if (paths.ffmpeg.empty()) {
    std::fprintf(stderr, "ffmpeg not on PATH\n");
    return 1;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "velmaris-bench-dub-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};

  const std::string take = dir + "/take.wav", base = dir + "/base.wav";
  const int base_secs = 600 / scale, takes = 200 / scale;
  if (!run_ffmpeg(paths.ffmpeg, {"-y", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=2", "-c:a",
                                 "pcm_f32le", take}) ||
      !run_ffmpeg(paths.ffmpeg, {"-y", "-f", "lavfi", "-i",
                                 "sine=frequency=100:sample_rate=48000:duration=" + std::to_string(base_secs), "-ac", "2",
                                 "-c:a", "pcm_s16le", base}))
    return 1;
  App app(paths);

  // 1. Pre-mix road through the command beside the reference road's command.
  const Json mix{{"outPath", dir + "/mix.wav"}, {"scope", "mix"}, {"baseStemPath", base},
                 {"takes", takes_json(take, takes, double(base_secs - 3) / takes)}, {"durationSec", base_secs}};
  dub_export::DubAudioExportConfig c = dub_export::read_dub_audio_config(mix);
  dub_export::DubAudioCommand ref = dub_export::build_dub_audio_command(c, dir + "/ref.wav", dub_export::MixRoad::Reference);
  const auto [premix, reference] =
      best_of(rounds, [&] { return app.export_audio(mix); }, [&] { return timed_ffmpeg(paths.ffmpeg, ref.args); });
  if (premix < 0) return 1;
  std::printf("dub mix, %d takes over %d s: export_dub_audio %.2f s; reference graph by ffmpeg %.2f s "
              "(%.1fx faster, goal >= 20x)\n",
              takes, base_secs, premix, reference, reference / premix);

  // 2. Many takes over a long silent base beside the base alone.
  const int long_secs = 6000 / scale, many = 2000 / scale;
  const std::string out = dir + "/long.wav";
  const Json voices{{"outPath", out}, {"scope", "voices"}, {"takes", takes_json(take, many, double(long_secs - 3) / many)},
                    {"durationSec", long_secs}};
  const std::vector<std::string> base_only = {"-y", "-f", "lavfi", "-t", std::to_string(long_secs), "-i",
                                              "anullsrc=channel_layout=stereo:sample_rate=48000", "-c:a", "pcm_s24le",
                                              "-ar", "48000", out};
  const auto [many_takes, base_alone] = best_of(
      rounds, [&] { return app.export_audio(voices); }, [&] { return timed_ffmpeg(paths.ffmpeg, base_only); });
  if (many_takes < 0) return 1;
  // The render alone (what the publication's copy beside the destination adds is the rest).
  dub_export::DubAudioExportConfig v = dub_export::read_dub_audio_config(voices);
  double render = 1e300;
  for (int r = 0; r < rounds; ++r) {
    dub_export::DubAudioCommand cmd = dub_export::build_dub_audio_command(v, out, dub_export::MixRoad::Premix);
    dub_export::DubExportState state;
    auto ticket = state.begin();
    host::EventBus bus;
    dub_export::RunExtras extras;
    extras.premix = std::move(cmd.mix.premix);
    const auto t = Clock::now();
    dub_export::run_ffmpeg_with_progress(bus, state, paths.ffmpeg, cmd.args, "audio", v.duration_sec, std::move(extras));
    render = std::min(render, seconds_since(t));
  }
  std::printf("dub mix, %d takes over %d s: export_dub_audio %.2f s; the base alone by ffmpeg %.2f s "
              "(%.2fx, goal < 2x); its render alone %.2f s (%.2fx), the publication's copy the rest\n",
              many, long_secs, many_takes, base_alone, many_takes / base_alone, render, render / base_alone);
  return 0;
}
